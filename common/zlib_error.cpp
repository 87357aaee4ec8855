/*
 * Builds the exception from zlib's text and keeps the code beside it.
 */
#include "zlib_error.h"

#include <zlib.h>

EZLibError::EZLibError(int zlibResult)
    : std::runtime_error(zError(zlibResult)), zlibResult_(zlibResult) {}
