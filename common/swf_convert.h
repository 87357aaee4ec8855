// Chief header of the shared SWF conversion frame: the header rules, the
// in-place conversion driver, the program entry logic, command-line
// splitting, the platform interface and the zlib failure type.
#pragma once

#include "convert_in_place.h"
#include "memory_block.h"
#include "platform.h"
#include "program_entry.h"
#include "split_arguments.h"
#include "swf_header.h"
#include "zlib_error.h"
