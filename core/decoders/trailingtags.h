// Where the audio of a file ends when tags follow it: ID3v1 (also with the
// extended "TAG+" block), APE (with or without a header), Lyrics3 (versions 1
// and 2) and an ID3v2 tag with a footer, in any order and repeated.
#pragma once

#include <cstdint>

#include "core/files/filelayer.h"

namespace duetwave {

// The offset at which the trailing tags of the first endBytes bytes begin;
// endBytes itself when none is there. Never less than startBytes: tags that
// claim more than the bytes between are taken as no tags.
std::int64_t audioEndBeforeTags(const ReadAt& readAt, std::int64_t startBytes,
                                std::int64_t endBytes);

}  // namespace duetwave
