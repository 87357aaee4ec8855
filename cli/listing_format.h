// The lines of -l and --json: a table in the manner of gzip -l and xz -l,
// or one JSON object a file (JSON Lines), from the records of the core.
#pragma once

#include <cstdint>
#include <string>

#include "movie_listing.h"

// The sums of a table's rows, for its totals line: of the movies alone,
// so that the ratio is theirs.
struct ListingTotals {
    std::uint64_t files = 0;
    std::uint64_t movies = 0;
    std::uint64_t size = 0;
    std::uint64_t length = 0;  // of the movies' length fields
    std::uint64_t body = 0;    // of the bodies decoded (a check)

    void Add(const MovieListing& listing);
};

// The table's first line; `checked` adds the columns of a check.
std::string ListingHeader(bool checked);

// One file's row, then a line for each thing more that it tells (busy, no
// movie, the damage, each anomaly), each indented; every line ends with
// "\n".
std::string ListingRow(const MovieListing& listing, const std::string& name, bool checked);

// The totals line after several files.
std::string ListingTotalsLine(const ListingTotals& totals, bool checked);

// One JSON object on one line, ended with "\n".
std::string ListingJson(const MovieListing& listing, const std::string& name, bool checked);

// `text` with every byte sequence that is no UTF-8 replaced by U+FFFD;
// whether it was UTF-8 already.
std::string ValidUtf8(const std::string& text, bool& wasValid);

// The last `columns` characters of `text` (UTF-8, each a column) or, for
// a text that is no UTF-8, its last `columns` bytes; "…" in front of what
// was cut.
std::string ClipFromLeft(const std::string& text, std::size_t columns);
