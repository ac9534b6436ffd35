/*
 * Checks how env file text is split into names and values, first against tables of expected pairs
 * and then against python-dotenv as a second opinion. The corpus test writes each sample to a
 * file, has one Python process read them all, and compares its JSON answer with what the parser
 * gives for the same bytes in memory. Samples where the two are meant to differ carry the expected
 * pairs and the rule behind the difference. That test is skipped when the Python module can't be
 * imported; the others need no outside program.
 */
#include "KeysteadCore/EnvFile/EnvFileParser.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace quorvel::env_file_parser_test {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Reduces entries to plain pairs that gtest can compare and print. A vector rather than a map
// keeps file order and repeated names, so FOO=1 followed by FOO=2 stays two pairs.
Pairs pairsOf(const std::vector<EnvFileParser::Entry>& entries) {
    Pairs out;
    for (const auto& entry : entries) {
        out.emplace_back(entry.name, std::string(entry.value));
    }
    return out;
}

Pairs parsed(std::string_view text) {
    return pairsOf(EnvFileParser::parse(text));
}

// Deletes whatever an earlier run left under this name in the home folder, then creates it empty.
// HOME must be set, and the name must not be that of a folder worth keeping.
fs::path freshFolder(const std::string& name) {
    const auto folder = fs::path(std::getenv("HOME")) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Binary mode and an explicit length keep the bytes exact: carriage returns are not translated and
// a NUL does not end the content.
void writeBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(EnvFileParser, ReadsEachLineByTheFileRules) {
    struct Case {
        std::string text;
        Pairs expected;
    };
    // "export" is a prefix only when a blank follows it. "export=1" therefore defines the name
    // export, while in "export   =1" the prefix is taken off, no name is left and the line is
    // dropped. A "#" starts a comment only after a blank that follows some value text, so "FOO=
    // #note" keeps "#note". Literals are split after hex escapes because a following B, C, D or F
    // would be read as another hex digit. The s suffix keeps the text after an embedded NUL.
    const Case cases[] = {
        {"export FOO=bar", {{"FOO", "bar"}}},
        {"export\tFOO=bar", {{"FOO", "bar"}}},
        {"exportFOO=bar", {{"exportFOO", "bar"}}},
        {"export=1", {{"export", "1"}}},
        {"export   =1", {}},
        {"FOO=", {{"FOO", ""}}},
        {"=value", {}},
        {"NO_EQUALS", {}},
        {"  # FOO=1", {}},
        {"", {}},
        {" \t ", {}},
        {"URL=postgres://db/x?a=b", {{"URL", "postgres://db/x?a=b"}}},
        {"FOO=bar #note", {{"FOO", "bar"}}},
        {"FOO=bar\t\t#note", {{"FOO", "bar"}}},
        {"FOO=bar#note", {{"FOO", "bar#note"}}},
        {"FOO= #note", {{"FOO", "#note"}}},
        {"FOO=\"quoted value\" # comment", {{"FOO", "quoted value"}}},
        {"FOO='  spaced  '", {{"FOO", "  spaced  "}}},
        {"FOO=\"open to the end  ", {{"FOO", "open to the end"}}},
        {"FOO=\"", {{"FOO", ""}}},
        {"FOO=\"a\\\"b\"", {{"FOO", "a\\"}}},
        {"FOO='it''s'", {{"FOO", "it"}}},
        {"FOO BAR=1", {{"FOO BAR", "1"}}},
        {"EXPORT FOO=1", {{"EXPORT FOO", "1"}}},
        {"FOO=1\nFOO=2", {{"FOO", "1"}, {"FOO", "2"}}},
        {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"A=1\vB=2\fC=3\rD=4", {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}},
        {"A=1\xC2\x85"
         "B=2\xE2\x80\xA8"
         "C=3\xE2\x80\xA9"
         "D=4",
         {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}},
        {"\xEF\xBB\xBF"
         "FIRST=1\n\xEF\xBB\xBF"
         "SECOND=2",
         {{"FIRST", "1"},
          {"\xEF\xBB\xBF"
           "SECOND",
           "2"}}},
        // Space separators of Unicode are blanks too; other marks are not.
        {"\xE3\x80\x80"
         "A=b\xC2\xA0#c",
         {{"A", "b"}}},
        {"A=b\xE2\x80\x8B#c", {{"A", "b\xE2\x80\x8B#c"}}},
        {"TOKEN=ab\0cd"s, {{"TOKEN", "ab\0cd"s}}},
        {"A=${B} $C `d`", {{"A", "${B} $C `d`"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares the whole ordered list, so an extra, missing or misplaced pair fails too.
        EXPECT_EQ(parsed(c.text), c.expected);
    }
}

TEST(EnvFileParser, AssignmentsTellWhereEachValueLiesAndHowItWasWritten) {
    // Covers what the plain pairs leave out: byte ranges, quoting, the export prefix and the text
    // after the value. The comment line yields no assignment, so the four results are A, B, C and
    // D in file order.
    const std::string text = "# head\nexport A=\"x\" # c\r\nB = plain  # note\nC='open\nD=\"v\" tail\n";
    const auto found = EnvFileParser::assignments(text);
    // Stops the test here on a wrong count, because the lines below index up to found[3].
    ASSERT_EQ(found.size(), 4u);
    // Cuts the value out of the source by its half-open byte range, quotes included. For A the
    // range is 16 to 19: seven bytes of "# head" with its line break, nine of "export A=", then
    // the three bytes of "x" with its quotes.
    const auto written = [&](const EnvFileParser::Assignment& each) {
        return text.substr(each.valueBegin, each.valueEnd - each.valueBegin);
    };
    using Quoting = EnvFileParser::Assignment::Quoting;
    EXPECT_TRUE(found[0].exported);
    EXPECT_EQ(found[0].quoting, Quoting::doubled);
    EXPECT_EQ(written(found[0]), "\"x\"");
    // Trailing text starts after the blanks that follow the value, and keeps its "#".
    EXPECT_EQ(found[0].trailing, "# c");
    // The line range covers the export prefix and the comment but stops before the carriage
    // return: bytes 7 to 23, which is 16 characters.
    EXPECT_EQ(text.substr(found[0].lineBegin, found[0].lineEnd - found[0].lineBegin), "export A=\"x\" # c");
    EXPECT_FALSE(found[1].exported);
    EXPECT_EQ(found[1].quoting, Quoting::none);
    // An unquoted value's range leaves out the blanks on both sides, so replacing just that range
    // would keep the spacing and the note.
    EXPECT_EQ(written(found[1]), "plain");
    EXPECT_EQ(found[2].quoting, Quoting::single);
    // With no closing quote the range runs from the opening quote to the end of the line, and the
    // flag is what tells this apart from a finished value.
    EXPECT_FALSE(found[2].closed);
    EXPECT_EQ(written(found[2]), "'open");
    EXPECT_TRUE(found[3].closed);
    // Text after a closing quote is reported even when it is not a comment, although the parsed
    // value ignores it.
    EXPECT_EQ(found[3].trailing, "tail");
}

// One file of the corpus. Where the file rules and python-dotenv read a
// file alike, `rule` is empty and both must give the same pairs; otherwise
// `rule` names the file rule python-dotenv does not follow, `expected` is
// what the rules give, and python-dotenv must give something else.
struct CorpusFile {
    // Becomes the name of the file on disk, so it must be unique: a repeated name would overwrite
    // the earlier sample and leave fewer results than files.
    std::string name;
    std::string content;
    std::string rule{};
    std::optional<Pairs> expected{};
};

std::vector<CorpusFile> corpus() {
    // These sentences double as the marker that a difference is expected and as the trace shown
    // when such a sample fails.
    const std::string noEscapes = "no escape sequence is interpreted";
    const std::string firstQuote = "a quoted value ends at the next quote of its kind, backslash or not";
    const std::string perLine = "a value never goes on past its line; an unclosed quote takes the rest of it";
    const std::string afterQuote = "text after the closing quote is dropped";
    const std::string anyName = "the name is the trimmed text before the first \"=\", whatever it holds";
    const std::string lineBreaks = "lines end at vertical tab, form feed, U+0085, U+2028 and U+2029 too";

    std::string manyLines;
    for (int line = 0; line < 1000; ++line) {
        manyLines += "KEY_" + std::to_string(line) + "=value-" + std::to_string(line) + "\n";
    }

    // Samples without a rule come first, those with one after them. The three that are not valid
    // UTF-8 carry no rule, because both sides are expected to give no value for them. When adding
    // a sample, leave the rule empty unless python-dotenv really reads it differently; the
    // comparison fails in both directions.
    return {
        {"simple", "FOO=bar\n"},
        {"several", "A=1\nB=2\nC=3\n"},
        {"no-final-line-break", "A=1"},
        {"spaces-around-equals", "FOO = bar\n"},
        {"leading-blanks", "   FOO=bar\n\tBAR=baz\n"},
        {"trailing-blanks", "FOO=bar   \t\n"},
        {"empty-value", "FOO=\n"},
        {"blank-value", "FOO=   \n"},
        {"comment-lines", "# c\n   # indented\nFOO=bar\n"},
        {"blank-lines", "\n\n\nFOO=1\n\n   \n"},
        {"only-comments", "# a\n# b\n"},
        {"empty-file", ""},
        {"inline-comment", "FOO=bar # note\n"},
        {"inline-comment-tab", "FOO=bar\t# note\n"},
        {"inline-comment-many-blanks", "FOO=bar    # note = x\n"},
        {"hash-without-blank", "FOO=bar#note\n"},
        {"value-that-is-a-comment", "FOO= #note\n"},
        {"comment-quotes", "A=b # \"q\" 'r'\n"},
        {"url", "URL=postgres://db/x?a=b&c=d\n"},
        {"export", "export FOO=bar\n"},
        {"export-tab", "export\tFOO=bar\n"},
        {"export-glued", "exportFOO=bar\n"},
        {"export-as-name", "export=1\n"},
        {"export-spaced-equals", "export FOO = bar\n"},
        {"export-without-name", "export   =1\nB=2\n"},
        {"double-quoted", "FOO=\"bar baz\"\n"},
        {"double-quoted-comment", "FOO=\"bar\" # c\n"},
        {"double-quoted-glued-comment", "FOO=\"bar\"#c\n"},
        {"double-quoted-hash", "FOO=\"a #b\"\n"},
        {"double-quoted-equals", "A=\"x=y\"\n"},
        {"double-quoted-apostrophe", "A=\"it's\"\n"},
        {"blanks-before-quote", "A=   \"x\"\n"},
        {"single-quoted-spaces", "FOO='  spaced  '\n"},
        {"single-quoted-comment", "FOO='a#b' # c\n"},
        {"single-quoted-double", "A='say \"hi\"'\n"},
        {"empty-quotes", "FOO=\"\"\nBAR=''\n"},
        {"duplicates", "FOO=1\nFOO=2\nFOO=3\n"},
        {"crlf", "A=1\r\nB=\"2\"\r\n# c\r\nC=3 # c\r\n"},
        {"cr-only", "A=1\rB=2\r"},
        {"line-without-equals", "JUSTTEXT\nFOO=1\n"},
        {"name-without-value", "FOO # comment\nBAR=1\n"},
        {"line-starting-with-equals", "=value\n  =  \nFOO=1\n"},
        {"inner-spaces", "FOO=a b c\n"},
        {"inner-tab", "A=a\tb\n"},
        {"lower-case-names", "foo_bar=1\nMixed.Name-1=2\n"},
        {"nul-unquoted", "TOKEN=ab\0cd\n"s},
        {"nul-quoted", "TOKEN=\"ab\0cd\"\nOTHER='x\0'\n"s},
        {"utf8-values", "NAME=h\xC3\xA9llo w\xC3\xB6rld\nE=\xF0\x9F\x98\x80\n"},
        {"unicode-blanks", "\xE3\x80\x80"
                           "A=b\xC2\xA0#c\nB=d\xC2\xA0\n"},
        {"later-byte-order-mark", "A=1\n\xEF\xBB\xBF"
                                  "B=2\n"},
        {"braces-unexpanded", "A=${B}\nC=$D\n"},
        {"backslash-unquoted", "A=a\\b\\n\n"},
        {"quorvel-reference", "KEY=quorvel://api-key/0F8C2A51-6A33-4B8E-9F61-1A2B3C4D5E6F/key\n"},
        {"many-lines", manyLines},
        {"long-value", "LONG=" + std::string(64 * 1024, 'v') + "\n"},
        {"invalid-utf8", "A=\xFF\xFE\n"},
        {"truncated-utf8", "A=\xE2\x82\n"},
        {"overlong-utf8", "A=\xC0\xAF\n"},
        {"byte-order-mark",
         "\xEF\xBB\xBF"
         "FOO=bar\n",
         "a byte order mark at the start is not part of the first name", Pairs{{"FOO", "bar"}}},
        {"escape-newline", "A=\"a\\nb\"\n", noEscapes, Pairs{{"A", "a\\nb"}}},
        {"escape-backslash", "A=\"a\\\\b\"\n", noEscapes, Pairs{{"A", "a\\\\b"}}},
        {"escape-tab-single", "A='a\\\\b'\n", noEscapes, Pairs{{"A", "a\\\\b"}}},
        {"escaped-double-quote", "A=\"a\\\"b\"\n", firstQuote, Pairs{{"A", "a\\"}}},
        {"escaped-single-quote", "A='a\\'b'\n", firstQuote, Pairs{{"A", "a\\"}}},
        {"multi-line-double", "A=\"line1\nline2\"\nB=2\n", perLine, Pairs{{"A", "line1"}, {"B", "2"}}},
        {"multi-line-single", "A='one\ntwo'\nB=2\n", perLine, Pairs{{"A", "one"}, {"B", "2"}}},
        {"unclosed-quote", "A=\"open\nB=2\n", perLine, Pairs{{"A", "open"}, {"B", "2"}}},
        {"text-after-quote", "A=\"bar\" baz\nB=1\n", afterQuote, Pairs{{"A", "bar"}, {"B", "1"}}},
        {"name-with-space", "FOO BAR=1\n", anyName, Pairs{{"FOO BAR", "1"}}},
        {"upper-case-export", "EXPORT FOO=1\n", anyName, Pairs{{"EXPORT FOO", "1"}}},
        {"name-with-hash", "A#B=1\n", anyName, Pairs{{"A#B", "1"}}},
        {"quoted-name", "'FOO'=bar\n", anyName, Pairs{{"'FOO'", "bar"}}},
        {"form-feed", "A=1\fB=2\n", lineBreaks, Pairs{{"A", "1"}, {"B", "2"}}},
        {"vertical-tab", "A=1\vB=2\n", lineBreaks, Pairs{{"A", "1"}, {"B", "2"}}},
        {"line-separator",
         "A=1\xE2\x80\xA8"
         "B=2\n",
         lineBreaks, Pairs{{"A", "1"}, {"B", "2"}}},
        {"next-line",
         "A=1\xC2\x85"
         "B=2\n",
         lineBreaks, Pairs{{"A", "1"}, {"B", "2"}}},
    };
}

// What python-dotenv's parser gives for each file: pairs, or no value when
// it could not read the file.
std::map<std::string, std::optional<Pairs>> dotenvPairs(const std::vector<fs::path>& files) {
    // The script path is joined at compile time from the test data macro. Each file adds one
    // argument, so a single interpreter start serves the whole corpus.
    std::vector<std::string> arguments{QUORVEL_TEST_DATA_DIR "/dotenv/dotenv_pairs.py"};
    for (const auto& file : files) {
        arguments.push_back(file.string());
    }
    std::error_code error;
    const auto done = platform::runProcess({.executable = "/usr/bin/python3", .arguments = arguments},
                                           {.timeout = std::chrono::minutes(5)}, error);
    // A failure here is only recorded and the function goes on, so the code below still has to
    // cope with a process that gave no result.
    EXPECT_TRUE(done && done->termination.succeeded())
        << error.message() << (done ? done->standardError : std::string());
    std::map<std::string, std::optional<Pairs>> out;
    // Without a result there is no output to parse. The empty map then fails the caller's size
    // check, which ends the test.
    if (!done) {
        return out;
    }
    const auto document = platform::json::parse(done->standardOutput);
    // Copies through iterators, so an embedded NUL survives and the JSON library's string type
    // need not be std::string. The template keyword is required because the type of value is a
    // template parameter.
    const auto text = [](const auto& value) {
        const auto& held = value.template get_ref<const platform::json::Json::string_t&>();
        return std::string(held.begin(), held.end());
    };
    for (const auto& [key, result] : document.items()) {
        const std::string path(key.begin(), key.end());
        // An object in place of a list of pairs marks a file that python-dotenv could not read. It
        // is kept as an entry without a value, which differs from an empty list of pairs.
        if (result.is_object()) {
            out[path] = std::nullopt;
            continue;
        }
        Pairs pairs;
        for (const auto& pair : result) {
            pairs.emplace_back(text(pair[0]), text(pair[1]));
        }
        out[path] = std::move(pairs);
    }
    return out;
}

// Tries the import in a real interpreter and goes by its exit status, so a missing Python and a
// missing module both count as not available.
bool hasDotenv() {
    std::error_code error;
    const auto done = platform::runProcess(
        {.executable = "/usr/bin/python3", .arguments = {"-c", "import dotenv.parser"}}, {}, error);
    return done && done->termination.succeeded();
}

TEST(EnvFileParser, ReadsACorpusAsPythonDotenvDoesWhereTheFileRulesAgree) {
    if (!hasDotenv()) {
        GTEST_SKIP() << "Debian's python3-dotenv is not installed (scripts/install-deps.sh installs it)";
    }
    const auto folder = freshFolder("env-corpus");
    const auto files = corpus();
    std::vector<fs::path> paths;
    for (const auto& file : files) {
        paths.push_back(folder / (file.name + ".env"));
        writeBytes(paths.back(), file.content);
    }
    // Keeps the comparison from passing with little to compare should the corpus be cut down.
    ASSERT_GE(files.size(), 60u);
    const auto theirs = dotenvPairs(paths);
    // One result per file is needed before the lookups by path below; a script that skipped a
    // file, or two samples sharing a name, would show up here.
    ASSERT_EQ(theirs.size(), files.size());

    for (std::size_t index = 0; index < files.size(); ++index) {
        const auto& file = files[index];
        SCOPED_TRACE(file.name);
        // Text that is not UTF-8 reads as nothing, as the workspace scan
        // reads it.
        const auto ours = platform::text::isValidUTF8(file.content)
                              ? std::optional(pairsOf(EnvFileParser::parse(file.content)))
                              : std::nullopt;
        // Results are found by path, not position, so the order of the JSON keys does not matter.
        const auto& python = theirs.at(paths[index].string());
        // No rule means full agreement, including the case where neither side has a value.
        if (file.rule.empty()) {
            EXPECT_EQ(ours, python);
            continue;
        }
        SCOPED_TRACE(file.rule);
        EXPECT_EQ(ours, file.expected);
        // Also demands that the difference is real. Should python-dotenv come to read "FOO BAR=1"
        // as the file rules do, this fails and shows that the sample no longer needs its rule. No
        // value from python-dotenv counts as a difference.
        EXPECT_NE(ours, python);
    }
}

} // namespace quorvel::env_file_parser_test
