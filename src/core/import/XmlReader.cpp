/*
 * Turns bytes pulled from a source into start, end and text events while holding just a sliding
 * window of the input. Next looks at the byte at pos_ and hands over to ReadText, ReadTag or
 * SkipPast; these call Fill when the window runs out and move pos_ past what they used. Open
 * elements sit on stack_, which checks end tags and gives the depth by which ReadElementText and
 * Skip know where to stop. The first fault sticks, and from then on Next returns only Failed.
 */
#include "import/XmlReader.h"

#include <cstring>

namespace domivex {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits at the first colon: "r:id" gives "id", and a name without a colon comes back whole.
std::string_view LocalPart(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// The lead byte carries the top bits and each later byte six more: 0x20AC becomes E2 82 AC. The
// caller must have ruled out surrogates and values above 0x10FFFF, as nothing is checked here.
void AppendUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Appends up to `room` bytes of `text`, never ending inside a UTF-8 sequence.
void AppendWhole(std::string_view text, std::string& out, std::size_t room) {
  if (text.size() <= room) {
    out.append(text);
    return;
  }
  // text[n] is the first byte left out; while it is a continuation byte (10xxxxxx), the cut would
  // split a character. With room 4 and the five bytes of "ab" plus E2 82 AC, n goes from 4 to 2
  // and only "ab" is appended.
  std::size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  out.append(text.substr(0, n));
}

}  // namespace

CXmlReader::CXmlReader(Source source, std::size_t textLimit) : source_(std::move(source)), textLimit_(textLimit) {
  buffer_.reserve(kChunk * 2);
}

CXmlReader::Event CXmlReader::Fail(Fault f) {
  if (fault_ == Fault::None) fault_ = f;
  return Event::Failed;
}

bool CXmlReader::Fill() {
  if (ended_ || fault_ != Fault::None) return false;
  if (pos_ > 0) {
    // Dropping the used bytes keeps the buffer small but shifts the rest to the front, so after
    // each call positions must be taken relative to pos_ and pointers fetched again.
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  const long n = source_(buffer_.data() + old, kChunk);
  if (n < 0) {
    buffer_.resize(old);
    fault_ = Fault::ReadFailed;
    return false;
  }
  buffer_.resize(old + static_cast<std::size_t>(n));
  if (n == 0) ended_ = true;
  return n > 0;
}

// Copies plain runs and decodes references in one pass, without rescanning the result: "&amp;lt;"
// gives "&lt;", not "<". A malformed reference returns false; reaching the limit does not, it sets
// cut, which the caller must have cleared.
bool CXmlReader::AppendDecoded(std::string_view raw, std::string& out, std::size_t limit, bool& cut) {
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t amp = raw.find('&', at);
    const std::string_view plain = raw.substr(at, amp == std::string_view::npos ? raw.size() - at : amp - at);
    if (!plain.empty()) {
      const std::size_t room = out.size() < limit ? limit - out.size() : 0;
      if (plain.size() > room) cut = true;
      if (room > 0) AppendWhole(plain, out, room);
    }
    if (amp == std::string_view::npos) break;
    const std::size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos || semi - amp > 10) return false;
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    std::string decoded;
    if (name == "lt") {
      decoded = "<";
    } else if (name == "gt") {
      decoded = ">";
    } else if (name == "amp") {
      decoded = "&";
    } else if (name == "quot") {
      decoded = "\"";
    } else if (name == "apos") {
      decoded = "'";
    } else if (name.size() >= 2 && name[0] == '#') {
      std::uint32_t cp = 0;
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
          d = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          d = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          d = c - 'A' + 10;
        } else {
          return false;
        }
        // The range is checked after each digit, so cp is at most 0x10FFFF before the
        // multiplication and cannot wrap around in 32 bits.
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        if (cp > 0x10FFFF) return false;
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) return false;
      AppendUtf8(cp, decoded);
    } else {
      // Without a DTD no other entity exists.
      return false;
    }
    if (out.size() + decoded.size() <= limit) {
      out += decoded;
    } else {
      cut = true;
    }
    at = semi + 1;
  }
  return true;
}

bool CXmlReader::ReadText() {
  text_.clear();
  textCut_ = false;
  for (;;) {
    const char* begin = buffer_.data() + pos_;
    const std::size_t left = buffer_.size() - pos_;
    const void* lt = std::memchr(begin, '<', left);
    std::size_t take = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - begin) : left;
    if (!lt) {
      // An entity cut by the end of the buffer waits for the rest.
      const std::size_t tail = left > 12 ? left - 12 : 0;
      // Looking back twelve bytes is enough, since AppendDecoded takes no reference longer than
      // eleven. A buffer ending in "x &am" yields "x " now and keeps "&am" until Fill brings "p;".
      const std::string_view last(begin + tail, left - tail);
      const std::size_t amp = last.rfind('&');
      if (amp != std::string_view::npos && last.find(';', amp) == std::string_view::npos) take = tail + amp;
    }
    if (text_.size() < textLimit_) {
      if (!AppendDecoded(std::string_view(begin, take), text_, textLimit_, textCut_)) return false;
    } else if (take > 0) {
      textCut_ = true;
    }
    pos_ += take;
    if (lt) return true;
    // Input may end in a text, but a held-back '&' leaves pos_ short of the buffer's end and makes
    // this false.
    if (!Fill()) return ended_ && fault_ == Fault::None && pos_ == buffer_.size();
  }
}

// Skips to just past `end`; with `keep`, the skipped text is appended to it (CDATA), up to the text limit.
bool CXmlReader::SkipPast(std::string_view end, std::string* keep) {
  for (;;) {
    const std::string_view rest(buffer_.data() + pos_, buffer_.size() - pos_);
    const std::size_t found = rest.find(end);
    // Without a match, the last end.size() - 1 bytes stay, as they may begin the marker: with
    // "-->" sought and "ab--" left, 4 - 3 + 1 = 2 bytes are passed and "--" waits for a ">".
    const std::size_t take = found != std::string_view::npos ? found
                             : rest.size() >= end.size() ? rest.size() - end.size() + 1
                                                         : 0;
    if (keep) {
      if (keep->size() < textLimit_) {
        AppendWhole(rest.substr(0, take), *keep, textLimit_ - keep->size());
        if (keep->size() >= textLimit_ && take > 0) textCut_ = true;
      } else if (take > 0) {
        textCut_ = true;
      }
    }
    pos_ += take;
    if (found != std::string_view::npos) {
      pos_ += end.size();
      return true;
    }
    if (!Fill()) return false;
  }
}

bool CXmlReader::ParseAttributes(std::string_view body) {
  attributeCount_ = 0;
  std::size_t i = 0;
  while (i < body.size()) {
    while (i < body.size() && IsSpace(body[i])) ++i;
    if (i >= body.size()) break;
    const std::size_t nameStart = i;
    while (i < body.size() && !IsSpace(body[i]) && body[i] != '=') ++i;
    const std::string_view qualified = body.substr(nameStart, i - nameStart);
    while (i < body.size() && IsSpace(body[i])) ++i;
    if (qualified.empty() || i >= body.size() || body[i] != '=') return false;
    ++i;
    while (i < body.size() && IsSpace(body[i])) ++i;
    if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) return false;
    const char quote = body[i++];
    const std::size_t close = body.find(quote, i);
    if (close == std::string_view::npos) return false;
    const std::string_view raw = body.substr(i, close - i);
    if (raw.find('<') != std::string_view::npos) return false;
    i = close + 1;
    // Slots are reused from tag to tag to spare allocations; those at attributeCount_ and beyond
    // hold old values and must not be read.
    if (attributeCount_ == attributes_.size()) attributes_.emplace_back();
    Attr& a = attributes_[attributeCount_++];
    a.local.assign(LocalPart(qualified));
    a.prefixed = qualified.size() != a.local.size();
    a.value.clear();
    bool cut = false;
    if (!AppendDecoded(raw, a.value, kMaxTagBytes, cut)) return false;
  }
  return true;
}

// Must start with pos_ on '<'. The name is pushed or popped here, so Depth() has already changed
// when Next returns the event.
bool CXmlReader::ReadTag() {
  // Finds the '>' that closes the tag, outside quoted attribute values.
  std::size_t i = pos_ + 1;
  char quote = 0;
  for (;;) {
    for (; i < buffer_.size(); ++i) {
      const char c = buffer_[i];
      // A '>' inside a quoted value is data, and quote lives outside the loop so that a refill in
      // mid-value does not forget it.
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (i < buffer_.size()) break;
    if (i - pos_ > kMaxTagBytes) return false;
    // Fill moves the tag to the front of the buffer, so the scan position is carried over relative
    // to pos_.
    const std::size_t offset = i - pos_;
    if (!Fill()) return false;
    i = pos_ + offset;
  }
  std::string_view body(buffer_.data() + pos_ + 1, i - pos_ - 1);
  pos_ = i + 1;
  if (!body.empty() && body[0] == '/') {
    body.remove_prefix(1);
    while (!body.empty() && IsSpace(body.back())) body.remove_suffix(1);
    if (stack_.empty() || body != stack_.back()) return false;
    name_.assign(LocalPart(body));
    stack_.pop_back();
    attributeCount_ = 0;
    return true;
  }
  bool empty = false;
  if (!body.empty() && body.back() == '/') {
    empty = true;
    body.remove_suffix(1);
  }
  std::size_t n = 0;
  while (n < body.size() && !IsSpace(body[n])) ++n;
  const std::string_view qualified = body.substr(0, n);
  if (qualified.empty()) return false;
  // With kMaxDepth at 64, the element that would be the 65th open at once is refused, an empty one
  // too.
  if (static_cast<int>(stack_.size()) >= kMaxDepth) {
    fault_ = Fault::TooDeep;
    return false;
  }
  if (!ParseAttributes(body.substr(n))) return false;
  stack_.emplace_back(qualified);
  name_.assign(LocalPart(qualified));
  // An empty element stays on the stack until the following Next, which returns its End without
  // reading input; name_ still holds its name then.
  pendingEnd_ = empty;
  return true;
}

CXmlReader::Event CXmlReader::Next() {
  if (fault_ != Fault::None) return Event::Failed;
  if (pendingEnd_) {
    pendingEnd_ = false;
    stack_.pop_back();
    attributeCount_ = 0;
    return Event::End;
  }
  for (;;) {
    if (pos_ >= buffer_.size() && !Fill()) {
      if (fault_ != Fault::None) return Event::Failed;
      return stack_.empty() ? Event::Done : Fail(Fault::Broken);
    }
    if (buffer_[pos_] != '<') {
      if (!ReadText()) return Fail(Fault::Broken);
      return Event::Text;
    }
    if (buffer_.size() - pos_ < 2) Fill();
    const char second = buffer_.size() - pos_ >= 2 ? buffer_[pos_ + 1] : '\0';
    if (second != '!' && second != '?') {
      if (!ReadTag()) return Fail(fault_ == Fault::None ? Fault::Broken : fault_);
      return second == '/' ? Event::End : Event::Start;
    }
    // Enough bytes to tell what the markup is.
    while (buffer_.size() - pos_ < 9 && Fill()) {
    }
    const std::string_view head(buffer_.data() + pos_, std::min<std::size_t>(9, buffer_.size() - pos_));
    if (head.substr(0, 4) == "<!--") {
      // Stepping over the opening first keeps its dashes from counting as the end: "<!-->" does
      // not close itself.
      pos_ += 4;
      if (!SkipPast("-->", nullptr)) return Fail(Fault::Broken);
      continue;
    }
    if (head.substr(0, 2) == "<?") {
      pos_ += 2;
      if (!SkipPast("?>", nullptr)) return Fail(Fault::Broken);
      continue;
    }
    if (head == "<![CDATA[") {
      pos_ += 9;
      // A CDATA section gives a Text event of its own, taken as is: "&amp;" stays five characters.
      text_.clear();
      textCut_ = false;
      if (!SkipPast("]]>", &text_)) return Fail(Fault::Broken);
      return Event::Text;
    }
    if (head.substr(0, 2) == "<!") {
      // A DOCTYPE (or anything else of a DTD) has no place in a workbook part.
      return Fail(head.substr(0, 9) == "<!DOCTYPE" ? Fault::Doctype : Fault::Broken);
    }
    const bool closing = head.size() > 1 && head[1] == '/';
    if (!ReadTag()) return Fail(fault_ == Fault::None ? Fault::Broken : fault_);
    return closing ? Event::End : Event::Start;
  }
}

std::string_view CXmlReader::Attribute(std::string_view localName) const {
  for (std::size_t i = 0; i < attributeCount_; ++i) {
    if (!attributes_[i].prefixed && attributes_[i].local == localName) return attributes_[i].value;
  }
  return {};
}

// The prefix itself is not compared; with "r:id" and "x:id" in one tag, the first in order is
// returned.
std::string_view CXmlReader::PrefixedAttribute(std::string_view localName) const {
  for (std::size_t i = 0; i < attributeCount_; ++i) {
    if (attributes_[i].prefixed && attributes_[i].local == localName) return attributes_[i].value;
  }
  return {};
}

bool CXmlReader::ReadElementText(std::string& out, bool& cut) {
  out.clear();
  cut = false;
  // Taken with the element already on the stack: at depth 1, a child's End comes back to 1 and is
  // passed over, while the element's own gives 0 and ends the loop. Text inside children is kept
  // too.
  const int depth = Depth();
  for (;;) {
    switch (Next()) {
      case Event::Text: {
        const std::size_t room = out.size() < textLimit_ ? textLimit_ - out.size() : 0;
        if (text_.size() > room || textCut_) cut = true;
        if (room > 0) AppendWhole(text_, out, room);
        break;
      }
      case Event::End:
        if (Depth() < depth) return true;
        break;
      case Event::Start:
        break;
      case Event::Done:
      case Event::Failed:
        return false;
    }
  }
}

// Counts depth as ReadElementText does. The skipped part is still parsed, so broken markup in it
// fails here.
bool CXmlReader::Skip() {
  const int depth = Depth();
  for (;;) {
    const Event e = Next();
    if (e == Event::End && Depth() < depth) return true;
    if (e == Event::Done || e == Event::Failed) return false;
  }
}

}  // namespace domivex
