#pragma once
// Request-value encoders and GBK-safe text helpers. All work on GBK bytes and
// return a new string.
#include <string>
#include <string_view>

namespace domivex {

// Every byte except ASCII letters and digits becomes %XX (upper-case hex).
std::string PercentEncode(std::string_view text);
// Turns every %XX (hex digits of either case) into the byte XX and, with
// plusAsSpace (form bodies and queries), every "+" into a space; all other bytes
// are copied. False, with `out` unspecified, when a "%" lacks two hex digits.
bool PercentDecode(std::string_view text, std::string& out, bool plusAsSpace = false);
// Substitutes digits and ASCII letters through the shared scrambler tables.
std::string ScrambleText(std::string_view text);
// The inverse of ScrambleText; the plan server uses it.
std::string UnscrambleText(std::string_view text);
// Keeps ASCII letters, digits, " ()-<>_|" and bytes with the high bit set.
std::string FilterNameChars(std::string_view text);
// At most `maximum` bytes back whole; longer texts are cut on a character
// boundary to maximum - 2 bytes (maximum - 1 when a character straddles it).
std::string TruncateText(std::string_view text, int maximum);
// As TruncateText, with ".." appended when the text was shortened.
std::string TruncateWithDots(std::string_view text, int maximum);
// Trims space, tab, CR, LF, vertical tab and form feed from both ends.
std::string_view TrimView(std::string_view text);
inline std::string Trim(std::string_view text) { return std::string(TrimView(text)); }
// Equality ignoring the case of ASCII letters; two-byte characters compare exactly.
bool EqualsNoCaseMb(std::string_view a, std::string_view b);
// Each run of TAB, CR and LF becomes one space, and other control bytes (NUL
// among them) go: a field of a line-and-TAB format must never carry its
// separators (a pasted spreadsheet cell would), nor a byte that ends a text.
std::string CollapseBreaks(std::string_view text);
// True when the text holds any control byte (below 0x20).
bool HasBreaks(std::string_view text);
// The text without control bytes other than TAB, CR and LF. GBK never uses them in a character.
std::string WithoutControls(std::string_view text);
// True when the text holds a control byte other than TAB, CR and LF (what WithoutControls drops).
bool HasStrayControls(std::string_view text);
// True when the text holds a control byte other than TAB (CR and LF count).
bool HasControlsBesideTab(std::string_view text);
// The position of the first TAB, CR or LF at or after `from`; the text's size when there is none.
size_t FindBreak(std::string_view text, size_t from);
// The position of the first CR or LF at or after `from`; the text's size when there is none.
size_t FindLineEnd(std::string_view text, size_t from);

// How many times the byte occurs in the text.
size_t CountByte(std::string_view text, char byte);

// Replaces every occurrence of `from` (non-empty) by `to`, scanning left to right.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// & < > and " as HTML entities, for texts from plans, servers and web pages that
// a generated page shows: such a text is words, never markup. GBK trail bytes are
// never below 0x40, so only whole characters are replaced.
std::string EscapeHtml(std::string_view text);

}  // namespace domivex
