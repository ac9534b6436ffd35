/*
 * Builds the managed block and works out a start-up file's new text when the block is applied,
 * updated or removed. Applying and removing share one path: withoutRange cuts out the block that
 * managedBlockRange finds, the line breaks at both ends of the rest are trimmed, and the ending is
 * put back in the file's own style. Older one-line set-ups are handled apart, by
 * removingLegacyIntegrationLines. Everything works on strings passed in and returned, so the
 * caller does the reading and writing.
 */
#include "KeysteadUI/FirstRunSetup/Models/ShellIntegrationBlock.hpp"

#include <algorithm>

namespace quorvel::shell_integration {

namespace block_text {

// The first line feed decides for the whole text: "a\r\nb\n" counts as CRLF. Text without a line
// feed, or with one as its very first character, counts as plain LF.
bool usesCRLF(std::string_view contents) {
    const auto firstLineFeed = contents.find('\n');
    return firstLineFeed != std::string_view::npos && firstLineFeed > 0 &&
           contents[firstLineFeed - 1] == '\r';
}

// Expects text with bare line feeds, as shellIntegrationBlock makes it; a carriage return already
// there would be doubled.
std::string withLineEnding(std::string_view text, bool crlf) {
    if (!crlf) {
        return std::string(text);
    }
    std::string converted;
    for (const char c : text) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

std::string_view trimmingLineBreaks(std::string_view text) {
    const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    while (!text.empty() && isBreak(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBreak(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string withoutRange(std::string_view contents) {
    const auto range = managedBlockRange(contents);
    if (!range) {
        return std::string(contents);
    }
    std::string rest(contents.substr(0, range->first));
    rest += contents.substr(range->second);
    return rest;
}

} // namespace block_text

// The case line puts a colon on both sides of PATH so that the folder is also matched as the first
// or last entry. The shell's name goes into the commands as given, without quoting.
std::string shellIntegrationBlock(std::string_view shell) {
    const std::string name(shell);
    return std::string(managedBlockStartMarker) +
           "\ncase \":$PATH:\" in *\":$HOME/.local/bin:\"*) ;; *) export PATH=\"$HOME/.local/bin:$PATH\" ;; "
           "esac"
           "\nif command -v quorvel >/dev/null 2>&1; then\n    eval \"$(quorvel init " +
           name + ")\"\n    eval \"$(quorvel completion " + name + ")\"\nfi\n" +
           std::string(managedBlockEndMarker);
}

// Expects the bare name of the shell, such as "fish"; a full path such as "/bin/bash" would match
// none of the comparisons and get a note.
std::optional<std::string> unservedLoginShellNote(std::string_view loginShell) {
    if (loginShell.empty() || loginShell == "bash" || loginShell == "zsh") {
        return std::nullopt;
    }
    std::string note = "Your login shell, " + std::string(loginShell) +
                       ", is not set up by Quorvel, which sets up bash and zsh only: put ~/.local/bin on its "
                       "PATH yourself";
    if (loginShell == "fish") {
        note += " (fish_add_path ~/.local/bin)";
    }
    return note + ", or run quorvel from bash.";
}

// The pair holds byte offsets, the second one past the end. With the 35-character end marker at
// offset 100 and "\r\n" after it, the second offset is 137; at the end of the text with no line
// ending it is 135.
std::optional<std::pair<std::size_t, std::size_t>> managedBlockRange(std::string_view contents) {
    // The last whole block: stray marker lines above it (an end marker
    // over a start marker) are the person's, and must not make the next
    // update miss the block it wrote.
    const auto end = contents.rfind(managedBlockEndMarker);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    // Searching backwards from the end marker finds the nearest start marker above it, so an
    // earlier start marker without its own end does not pull the text between into the block.
    const auto start = contents.rfind(managedBlockStartMarker, end);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    auto past = end + managedBlockEndMarker.size();
    if (past < contents.size() && contents[past] == '\n') {
        ++past;
    } else if (past + 1 < contents.size() && contents[past] == '\r' && contents[past + 1] == '\n') {
        past += 2;
    }
    return std::pair{start, past};
}

bool isLegacyIntegrationLine(std::string_view line, std::string_view shell) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return false;
    }
    line.remove_prefix(first);
    if (!line.starts_with("eval")) {
        return false;
    }
    const std::string init = "quorvel init " + std::string(shell);
    const std::string completion = "quorvel completion " + std::string(shell);
    return line.find(init) != std::string_view::npos || line.find(completion) != std::string_view::npos;
}

// Goes through the text line by line and copies what stays. Only the lines for the given shell go,
// so a line for zsh survives a call for bash.
std::string removingLegacyIntegrationLines(std::string_view contents, std::string_view shell) {
    // The block's own lines are left to the block's update, which rewrites
    // them whole.
    const auto block = managedBlockRange(contents);
    const std::size_t length = contents.size();
    std::string kept;
    while (!contents.empty()) {
        // The view shrinks from the front, so the full length less what is left gives the offset
        // in the original text, which is what the block's range is measured in.
        const auto at = length - contents.size();
        if (block && at >= block->first && at < block->second) {
            const auto inside = std::min(contents.size(), block->second - at);
            kept += contents.substr(0, inside);
            contents.remove_prefix(inside);
            continue;
        }
        const auto end = contents.find('\n');
        const auto line = end == std::string_view::npos ? contents : contents.substr(0, end + 1);
        auto text = line;
        // The line ending is taken off only for the test; a kept line is copied from the untouched
        // view with its ending.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.remove_suffix(1);
        }
        if (!isLegacyIntegrationLine(text, shell)) {
            kept += line;
        }
        contents.remove_prefix(line.size());
    }
    return kept;
}

// For "a\n" the result is "a", an empty line, the block and a line feed. Applying it again to that
// result gives the same text, which updateStartupFile takes as nothing to do. Text that stood
// below an old block ends up above the new one.
std::string applyingManagedBlock(std::string_view contents, std::string_view shell) {
    const bool crlf = block_text::usesCRLF(contents);
    const auto rest = block_text::withoutRange(contents);
    const auto trimmed = block_text::trimmingLineBreaks(rest);
    const std::string newline = crlf ? "\r\n" : "\n";
    std::string result;
    // A file that held nothing but the block or line breaks gets the block at its very top, with
    // no empty lines before it.
    if (!trimmed.empty()) {
        result = std::string(trimmed) + newline + newline;
    }
    return result + block_text::withLineEnding(shellIntegrationBlock(shell), crlf) + newline;
}

// Text without a block is still tidied at its ends: "a" comes back as "a\n". Compare the result
// with the input to learn whether anything changed, not whether a block was there.
std::string removingManagedBlock(std::string_view contents) {
    const bool crlf = block_text::usesCRLF(contents);
    const auto rest = block_text::withoutRange(contents);
    const auto trimmed = block_text::trimmingLineBreaks(rest);
    if (trimmed.empty()) {
        return {};
    }
    return std::string(trimmed) + (crlf ? "\r\n" : "\n");
}

// A true answer does not mean that managedBlockRange finds a block: with the end marker above the
// only start marker, this is true and the range is none.
bool hasManagedBlock(std::string_view contents) {
    return contents.find(managedBlockStartMarker) != std::string_view::npos &&
           contents.find(managedBlockEndMarker) != std::string_view::npos;
}

} // namespace quorvel::shell_integration
