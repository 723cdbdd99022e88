// Kernel benchmarks follow with the decoder and encoder kernels.
