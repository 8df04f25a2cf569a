#pragma once
// A small pull reader for the XML parts of a workbook, fed in pieces so that a
// part is never held whole. A workbook part needs no DTD: one that declares
// any is refused, so no entity can ever expand. Nesting is bounded, a text is
// kept up to a limit and the rest skipped, a tag must fit in a bounded buffer.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace domivex {

class CXmlReader {
 public:
  // Fills `buffer` with up to `size` bytes: how many (0 at the end), or -1 on a
  // read error or a stop.
  using Source = std::function<long(char* buffer, std::size_t size)>;

  enum class Event { Start, End, Text, Done, Failed };
  enum class Fault { None, Broken, Doctype, TooDeep, ReadFailed };

  CXmlReader(Source source, std::size_t textLimit);

  // The next event. Text comes as one event per run of characters between tags
  // (comments and CDATA sections joined in); an empty element gives Start and End.
  Event Next();

  // The current element's local name (prefix dropped); valid after Start or End.
  std::string_view Name() const { return name_; }
  // The value of the attribute with this local name ("" when absent); after Start.
  std::string_view Attribute(std::string_view localName) const;
  // True when the attribute has a prefix (r:id, not id).
  std::string_view PrefixedAttribute(std::string_view localName) const;
  // The text after a Text event (up to the limit); TextCut() when more was skipped.
  const std::string& Text() const { return text_; }
  bool TextCut() const { return textCut_; }
  // The text of the current element up to its end, skipping child tags; after Start.
  bool ReadElementText(std::string& out, bool& cut);
  // Skips the rest of the current element; after Start.
  bool Skip();
  int Depth() const { return static_cast<int>(stack_.size()); }
  Fault GetFault() const { return fault_; }

  static constexpr int kMaxDepth = 64;
  static constexpr std::size_t kMaxTagBytes = 1 << 20;

 private:
  bool Fill();
  bool ReadTag();
  bool ReadText();
  bool SkipPast(std::string_view end, std::string* keep);
  bool ParseAttributes(std::string_view body);
  bool AppendDecoded(std::string_view raw, std::string& out, std::size_t limit, bool& cut);
  Event Fail(Fault f);

  Source source_;
  std::size_t textLimit_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;  // the source has nothing more
  Fault fault_ = Fault::None;
  std::vector<std::string> stack_;
  std::string name_;
  struct Attr {
    std::string local;
    bool prefixed;
    std::string value;
  };
  std::vector<Attr> attributes_;
  std::size_t attributeCount_ = 0;
  std::string text_;
  bool textCut_ = false;
  bool pendingEnd_ = false;  // an empty element's End comes next
};

}  // namespace domivex
