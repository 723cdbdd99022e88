// A first-in, first-out ring of indices, sized once: the jobs a stream hands
// to its worker threads, each the index of one of its buffers. It takes no
// lock; the owner's mutex guards it.
#pragma once

#include <cstddef>
#include <vector>

class IndexRing {
public:
    explicit IndexRing(size_t capacity = 0)
        : fIndices(capacity)
    {
    }

    // Empties the ring and makes room for `capacity` indices at a time.
    void Resize(size_t capacity)
    {
        fIndices.assign(capacity, 0);
        fHead = 0;
        fCount = 0;
    }
    bool Empty() const { return fCount == 0; }
    // The ring must not be full.
    void Push(size_t index)
    {
        fIndices[(fHead + fCount) % fIndices.size()] = index;
        ++fCount;
    }
    // The ring must not be empty.
    size_t Front() const { return fIndices[fHead]; }
    void Pop()
    {
        fHead = (fHead + 1) % fIndices.size();
        --fCount;
    }
    void Clear() { fCount = 0; }

private:
    std::vector<size_t> fIndices;
    size_t fHead = 0;
    size_t fCount = 0;
};
