/*
 * Parses the disturbance script line by line. Anything from '#' to the end of a line is dropped,
 * the rest is split on whitespace, and the first word picks the setting. Numbers must be whole and
 * unsigned, and frame spans count from 1. Span and list keywords add an entry each time they
 * appear, while others and silent-after keep the last value given. Every error throws ScriptError
 * with the line number, which counts blank lines too, so it matches the file.
 */
#include "sim/script.h"

#include <charconv>
#include <limits>
#include <sstream>
#include <vector>

namespace sim {

namespace {

[[noreturn]] void Fail(int line, const std::string& what) {
    throw ScriptError("line " + std::to_string(line) + ": " + what);
}

// from_chars rejects a sign, spaces and any trailing text, and reports overflow, so "-1", "+3",
// "3x" and numbers beyond 64 bits all fail.
std::uint64_t Number(const std::string& word, int line) {
    std::uint64_t value = 0;
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    if (ec != std::errc() || ptr != end) Fail(line, "'" + word + "' is not a whole number");
    return value;
}

FrameSpan Span(const std::vector<std::string>& words, int line) {
    // words[0] always exists because the caller skips empty lines.
    if (words.size() < 2 || words.size() > 3) Fail(line, words[0] + " takes <from> [<to>]");
    const std::uint64_t from = Number(words[1], line);
    // A single number is a span of one frame: "interference 5" gives {5, 5}.
    const std::uint64_t to = words.size() == 3 ? Number(words[2], line) : from;
    if (from == 0) Fail(line, "frames count from 1");
    if (to < from) Fail(line, "the span ends before it starts");
    if (to > std::numeric_limits<std::uint32_t>::max()) Fail(line, "frame number too large");
    return {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)};
}

// A count of 1 means the bare keyword, 2 means keyword and one number.
void ExpectCount(const std::vector<std::string>& words, std::size_t count, int line) {
    if (words.size() != count) {
        Fail(line, words[0] + (count == 1 ? " takes no number" : " takes one number"));
    }
}

}  // namespace

Disturbances ParseDisturbances(const std::string& text) {
    Disturbances script;
    std::istringstream lines(text);
    std::string raw;
    int line = 0;
    while (std::getline(lines, raw)) {
        ++line;
        if (const auto hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
        std::istringstream in(raw);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        if (words.empty()) continue;

        const std::string& keyword = words[0];
        if (keyword == "others") {
            ExpectCount(words, 2, line);
            const std::uint64_t ms = Number(words[1], line);
            if (ms > std::numeric_limits<std::uint32_t>::max()) Fail(line, "time too large");
            script.othersMs = static_cast<std::uint32_t>(ms);
        } else if (keyword == "interference") {
            script.interference.push_back(Span(words, line));
        } else if (keyword == "lost-contact") {
            script.lostContact.push_back(Span(words, line));
        } else if (keyword == "no-packet") {
            ExpectCount(words, 1, line);
            script.noPacket = true;
        } else if (keyword == "silent-after") {
            ExpectCount(words, 2, line);
            // Unlike the other numbers, this one has no 32-bit limit.
            script.silentAfter = Number(words[1], line);
        } else if (keyword == "double-answer") {
            script.doubleAnswer.push_back(Span(words, line));
        } else if (keyword == "not-ready") {
            if (words.size() != 3) Fail(line, "not-ready takes <frame> <ms>");
            const std::uint64_t frame = Number(words[1], line);
            const std::uint64_t ms = Number(words[2], line);
            if (frame == 0) Fail(line, "frames count from 1");
            if (ms > std::numeric_limits<std::uint32_t>::max()) Fail(line, "time too large");
            // A stall of 0 ms is accepted.
            script.notReady.push_back({frame, static_cast<std::uint32_t>(ms)});
        } else if (keyword == "status-unanswered") {
            script.statusUnanswered.push_back(Span(words, line));
        } else {
            Fail(line, "unknown keyword '" + keyword + "'");
        }
    }
    return script;
}

}  // namespace sim
