#include "config_view.h"

// The ILBM add-on's view is made here once.
template class CompressionConfigView<compression_setting>;
