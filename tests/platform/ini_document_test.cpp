/*
 * Exercises an INI parser and editor purely in memory: each test builds a document from a string,
 * queries or edits it, and compares the answer or the serialized bytes. The reading test fixes
 * what each kind of line means, and the editing tests then fix which bytes an edit may touch.
 * Later tests parse the serialized text again, so that what is written must read back under the
 * same rules. Names and values are raw bytes, with GBK pairs treated as single characters even
 * when the second byte looks like ASCII punctuation.
 */
#include "platform/ini_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using platform::IniDocument;

namespace {

struct ReadCase {
    const char* what;
    // A std::string rather than a C string, so that a row can carry a NUL; such a row must give
    // its length, as the 12 bytes of the last one do.
    std::string file;
    std::string section;
    std::string key;
    // nullopt means the key was not found, while "" means it is there without a value; get() must
    // keep the two apart.
    std::optional<std::string> expected;
};

// The reading rules of the private-profile calls, one row per rule.
TEST(IniDocument, reads_values_by_the_private_profile_rules) {
    // The split literals are needed because a \x escape swallows every hex digit after it: "\xb3a"
    // in one piece would be a single escape, not the byte B3 followed by 'a'. In "[\x81]x]" the
    // bytes 81 5D form one character, so the name runs on to the second ']' and is "\x81]x".
    const ReadCase cases[] = {
        {"plain", "[Main]\nType=1\n", "Main", "Type", "1"},
        {"section and key without case", "[main]\ntype=1\n", "MAIN", "TYPE", "1"},
        {"blanks around name and value trimmed", "[ Main ]\n  Type =  7 \t\n", "Main", "Type", "7"},
        {"double quotes dropped", "[M]\nk=\"a b\"\n", "M", "k", "a b"},
        {"single quotes dropped", "[M]\nk='x'\n", "M", "k", "x"},
        {"unmatched quote kept", "[M]\nk=\"x\n", "M", "k", "\"x"},
        {"empty value is present", "[M]\nk=\n", "M", "k", ""},
        {"key line without '=' reads empty", "[M]\nk\n", "M", "k", ""},
        {"first of two keys", "[M]\nk=1\nk=2\n", "M", "k", "1"},
        {"first of two sections", "[M]\nk=1\n[M]\nk=2\n", "M", "k", "1"},
        {"key of another section not found", "[A]\nk=1\n[B]\n", "B", "k", std::nullopt},
        {"missing section", "[A]\nk=1\n", "B", "k", std::nullopt},
        {"comment line is no key", "[M]\n;k=1\n#k=2\n", "M", "k", std::nullopt},
        {"lines before the first section belong to none", "k=1\n[M]\n", "M", "k", std::nullopt},
        {"CRLF endings", "[M]\r\nk=v\r\n", "M", "k", "v"},
        {"last line without ending", "[M]\nk=v", "M", "k", "v"},
        {"UTF-8 byte order mark skipped", "\xEF\xBB\xBF[M]\nk=v\n", "M", "k", "v"},
        {"'=' inside the value kept", "[M]\nk=a=b\n", "M", "k", "a=b"},
        {"GBK value untouched", "[M]\nk=\xb3\xc9\xb9\xa6\n", "M", "k", "\xb3\xc9\xb9\xa6"},
        {"GBK key found", "[M]\n\xb3\xc9=1\n", "M", "\xb3\xc9", "1"},
        {"GBK trail byte is not folded: \\xb3a is not \\xb3A",
         "[M]\n\xb3"
         "a=1\n",
         "M",
         "\xb3"
         "A",
         std::nullopt},
        {"GBK trail byte ']' does not end the section name", "[\x81]x]\nk=1\n", "\x81]x", "k", "1"},
        {"value cut at NUL", std::string("[M]\nk=ab\0cd\n", 12), "M", "k", "ab"},
    };
    for (const auto& c : cases) {
        IniDocument doc(c.file);
        EXPECT_EQ(doc.get(c.section, c.key), c.expected) << c.what;
    }
}

// Keys and sections are listed in file order, comments and blank lines left out.
TEST(IniDocument, lists_keys_and_sections_in_file_order) {
    IniDocument doc("[General]\noptions=3\n[ProcessDeny]\n; note\nb.exe=\n\na.exe=\n[HostsDeny]\n");
    // b.exe stands before a.exe in the file, so a sorted list would fail here.
    EXPECT_EQ(doc.keys("processdeny"), (std::vector<std::string>{"b.exe", "a.exe"}));
    EXPECT_EQ(doc.sections(), (std::vector<std::string>{"General", "ProcessDeny", "HostsDeny"}));
    EXPECT_TRUE(doc.keys("HostsDeny").empty());
    // An empty section and a missing one both give an empty list; only sections() tells them
    // apart, as it still names HostsDeny.
    EXPECT_TRUE(doc.keys("Missing").empty());
}

// In the rows below, `before` holds the expected text and `after` what the edit produced; the
// input common to them all is `file`.
struct EditCase {
    const char* what;
    std::string before;
    std::string after;
};

// Each edit changes only its own line; every other byte of the file stays as it was.
TEST(IniDocument, edits_keep_every_other_line_byte_for_byte) {
    // Irregular on purpose: blanks around '=', an indented key, a blank line between sections and
    // a last line without an ending each matter to some row.
    const std::string file =
        "; server settings\r\n[Main]\r\nType = 0 \r\n  MainServerIp=10.0.0.1\r\n\r\n[Other]\r\nx=1";
    // Parses a fresh copy on each call, so edits do not build up from row to row.
    auto edit = [&](auto f) {
        IniDocument doc(file);
        f(doc);
        return doc.serialize();
    };
    // Setting type to 1 turns "Type = 0 " into "Type =1": what precedes '=' stays, and everything
    // after it up to the line ending is replaced. Erasing Main also takes the blank line after it,
    // whereas replacing its keys leaves that line in place.
    const EditCase cases[] = {
        {"untouched document", file, edit([](IniDocument&) {})},
        {"change keeps the key's spelling and blanks before '='",
         "; server settings\r\n[Main]\r\nType =1\r\n  MainServerIp=10.0.0.1\r\n\r\n[Other]\r\nx=1",
         edit([](IniDocument& d) { d.set("MAIN", "type", "1"); })},
        {"new key goes after the section's last line, before the blank line",
         "; server settings\r\n[Main]\r\nType = 0 \r\n  "
         "MainServerIp=10.0.0.1\r\nSSD=E:D:\r\n\r\n[Other]\r\nx=1",
         edit([](IniDocument& d) { d.set("Main", "SSD", "E:D:"); })},
        {"new key in the last section ends the unterminated line first",
         "; server settings\r\n[Main]\r\nType = 0 \r\n  "
         "MainServerIp=10.0.0.1\r\n\r\n[Other]\r\nx=1\r\ny=2\r\n",
         edit([](IniDocument& d) { d.set("Other", "y", "2"); })},
        {"new section at the end with the file's line ending", file + "\r\n[Drives]\r\nD=/srv/D\r\n",
         edit([](IniDocument& d) { d.set("Drives", "D", "/srv/D"); })},
        {"erase key", "; server settings\r\n[Main]\r\nType = 0 \r\n\r\n[Other]\r\nx=1",
         edit([](IniDocument& d) { d.erase_key("Main", "mainserverip"); })},
        {"erase section", "; server settings\r\n[Other]\r\nx=1",
         edit([](IniDocument& d) { d.erase_section("Main"); })},
        {"replace section keeps the blank line before the next section",
         "; server settings\r\n[Main]\r\na=\r\nb=\r\n\r\n[Other]\r\nx=1", edit([](IniDocument& d) {
             d.replace_section("Main", {{"a", ""}, {"b", ""}});
         })},
    };
    for (const auto& c : cases) EXPECT_EQ(c.after, c.before) << c.what;
}

// A key line without '=' gets one when it is set; a new file uses LF endings.
TEST(IniDocument, sets_key_without_equals_and_starts_new_files_with_lf) {
    // The blanks after a bare key go when '=' is added, unlike those before an existing '='.
    IniDocument doc("[M]\nflag  \n");
    doc.set("M", "flag", "1");
    EXPECT_EQ(doc.serialize(), "[M]\nflag=1\n");
    IniDocument empty;
    empty.set("Main", "Type", "1");
    EXPECT_EQ(empty.serialize(), "[Main]\nType=1\n");
}

// A file whose last line ends in a lone CR reads that CR as the line's end, as it reads once a
// line follows it: an edit after it does not turn "[Pr<CR>" into a different section.
TEST(IniDocument, last_line_ending_in_cr_keeps_its_meaning_when_a_line_follows) {
    // The header has no ']' either, yet it still opens a section, named "Pr" without the CR.
    IniDocument doc("[A]\nx=1\n[Pr\r");
    EXPECT_EQ(doc.serialize(), "[A]\nx=1\n[Pr\r");
    EXPECT_EQ(doc.sections(), (std::vector<std::string>{"A", "Pr"}));
    doc.set("Pr", "De", "v");
    // The old last line gains only "\n", which makes its CR half of a CRLF; the added line ends in
    // LF like the first two.
    EXPECT_EQ(doc.serialize(), "[A]\nx=1\n[Pr\r\nDe=v\n");
    IniDocument again(doc.serialize());
    EXPECT_EQ(again.get("Pr", "De"), "v");

    // The same for a key line: the CR must not become part of the value, before or after the edit.
    IniDocument key_last("[A]\nx=1\r");
    EXPECT_EQ(key_last.get("A", "x"), "1");
    key_last.set("A", "y", "2");
    IniDocument reread(key_last.serialize());
    EXPECT_EQ(reread.get("A", "x"), "1");
    EXPECT_EQ(reread.get("A", "y"), "2");
}

// Names and values that could not be read back as written are refused, each with its fault;
// a key may hold a ']' (a window title such as "魔兽世界[怀旧服]"), a section name may not.
TEST(IniDocument, refuses_names_and_values_that_would_break_the_file) {
    using Fault = IniDocument::NameFault;
    // The columns are the name, its fault as a key and its fault as a section. NUL counts as a
    // line break, and '[' is refused only in front, so "a[b" passes and "[a" does not.
    const struct {
        std::string name;
        Fault key;
        Fault section;
    } cases[] = {
        {"Main", Fault::kNone, Fault::kNone},
        {"\xb3\xc9\xb9\xa6", Fault::kNone, Fault::kNone},
        {"\x81]", Fault::kNone, Fault::kNone},  // the ']' is the second byte of a GBK character
        {"a b", Fault::kNone, Fault::kNone},
        {"a[b", Fault::kNone, Fault::kNone},
        {"a]b", Fault::kNone, Fault::kBracket},
        {"\xc4\xa7\xca\xde\xca\xc0\xbd\xe7[\xbb\xb3\xbe\xc9\xb7\xfe]", Fault::kNone, Fault::kBracket},
        {"", Fault::kEmpty, Fault::kEmpty},
        {"a\x81", Fault::kSplitCharacter, Fault::kSplitCharacter},
        {"a=b", Fault::kEquals, Fault::kEquals},
        {"a\rb", Fault::kLineBreak, Fault::kLineBreak},
        {"a\nb", Fault::kLineBreak, Fault::kLineBreak},
        {std::string("a\0b", 3), Fault::kLineBreak, Fault::kLineBreak},
        {" a", Fault::kEdgeBlank, Fault::kEdgeBlank},
        {"D:\\GAME\\WOW.EXE ", Fault::kEdgeBlank, Fault::kEdgeBlank},
        {"a\t", Fault::kEdgeBlank, Fault::kEdgeBlank},
        {"[a", Fault::kLeadingMark, Fault::kLeadingMark},
        {";a", Fault::kLeadingMark, Fault::kLeadingMark},
        {"#x", Fault::kLeadingMark, Fault::kLeadingMark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IniDocument::key_name_fault(c.name), c.key);
        EXPECT_EQ(IniDocument::section_name_fault(c.name), c.section);
        // The check functions return null for an accepted name, and must agree with the fault
        // functions on every row.
        EXPECT_EQ(IniDocument::check_key_name(c.name) == nullptr, c.key == Fault::kNone);
        EXPECT_EQ(IniDocument::check_section_name(c.name) == nullptr, c.section == Fault::kNone);
        // This skips by the key's fault alone, so "a]b", refused as a section, still makes the
        // round trip as a key.
        if (c.key != Fault::kNone) continue;
        // An accepted key reads back as written.
        IniDocument doc("[S]\n");
        doc.replace_section("S", {{c.name, ""}});
        // Comparing the whole list also catches a name that reads back as two keys or as none.
        EXPECT_EQ(IniDocument(doc.serialize()).keys("S"), std::vector<std::string>{c.name}) << doc.serialize();
    }
    const std::string bad_values[] = {"a\rb", "a\nb", std::string("a\0b", 3), "\r\n"};
    for (const auto& value : bad_values) EXPECT_NE(IniDocument::check_value(value), nullptr);
    EXPECT_EQ(IniDocument::check_value(""), nullptr);
    // '=', ';' and ']' are harmless in a value, because the name ends at the first '=' and the
    // rest of the line is the value.
    EXPECT_EQ(IniDocument::check_value("\xb3\xc9 = ; ]"), nullptr);
}

}  // namespace
