// The text of a slide deck in the Office XML format: the a:t runs of each
// slide, one paragraph a line, slides in the deck's order separated by a blank
// line. The file is hostile: its XML is read without a DTD, entities or the
// network, and what is inflated is bounded per entry and in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace skppt {

struct Limits {
    uint32_t max_slides = 1000;
    uint64_t entry_max = uint64_t(64) << 20;
    uint64_t total_max = uint64_t(256) << 20;
};

// Exit statuses of the helper, and results of deck_text.
enum Status : int { kComplete = 0, kFailed = 1, kCut = 2 };

using Sink = std::function<void(const std::string &)>;

// Readers of one part each, over XML in memory (the deck reader feeds them
// from the archive). Each returns false when the XML is not well formed or
// ends early; what was read before stays.
// The paragraphs of a slide, each with its line end, given to sink.
bool slide_text(const char *xml, size_t size, const Sink &sink);
// ppt/presentation.xml: the relationship ids of the slides, in order, at most
// max_slides (more sets *too_many).
bool slide_ids(const char *xml, size_t size, uint32_t max_slides, std::vector<std::string> *ids,
               bool *too_many);
// ppt/_rels/presentation.xml.rels: relationship id to target part name,
// resolved against the folder "ppt/" (a target beginning with "/" from the
// archive's root).
bool slide_targets(const char *xml, size_t size, std::map<std::string, std::string> *targets);

// Reads the deck at path and gives its text to sink.
Status deck_text(const char *path, const Limits &limits, const Sink &sink);

}  // namespace skppt
