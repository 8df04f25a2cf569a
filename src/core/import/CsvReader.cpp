// CSV and TAB text as spreadsheet programs save it: UTF-8 (with or without
// BOM), UTF-16 with BOM, or GBK. Read in pieces, twice: once to choose the
// encoding by what decodes, once to take the cells.
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "common/Gbk.h"
#include "import/ImportSheet.h"
#include "import/ImportTexts.h"

namespace domivex {

namespace {

// One MiB per read. The BOM test and CCsvParser::Begin see the first piece alone, so whatever they
// decide on has to lie within it.
constexpr std::size_t kChunk = 1 << 20;
// Lines named one by one in the problems; past these only counted.
constexpr std::size_t kListedLines = 200;
// Bytes kept of a field while reading: a cell's characters at four bytes each.
constexpr std::size_t kFieldBytes = static_cast<std::size_t>(kImportMaxCellChars) * 4 + 16;

// Reads the text from its start, piece by piece: bytes read, 0 at the end, -1 on an error.
struct Source {
  // Called before each pass over the text, so a source must be able to start over any number of
  // times.
  std::function<void()> rewind;
  std::function<long(char*, std::size_t)> read;
};

enum class Encoding { Utf8, Gbk, Utf16Le, Utf16Be };

// Counts the lines that do not decode, for UTF-8 and GBK at once.
class CDecodeCheck {
 public:
  // Both decoders run side by side over each byte. Their state sits in members, so a character cut
  // between two calls is still judged as a whole.
  void Feed(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char b = p[i];
      if (b == 0) ++nuls_;
      // UTF-8
      bool continued = false;
      if (utf8Need_ > 0) {
        // E4 B8 AD runs through here twice: the lead E4 sets the need to 2, B8 lowers it to 1 and
        // AD to 0.
        if ((b & 0xC0) == 0x80) {
          // Overlong, surrogate or beyond U+10FFFF, told by the second byte.
          if (utf8Second_ && ((utf8Lead_ == 0xE0 && b < 0xA0) || (utf8Lead_ == 0xED && b > 0x9F) ||
                              (utf8Lead_ == 0xF0 && b < 0x90) || (utf8Lead_ == 0xF4 && b > 0x8F))) {
            utf8Bad_ = true;
          }
          utf8Second_ = false;
          --utf8Need_;
          continued = true;
        } else {
          // The sequence broke off. `continued` stays false, so this same byte is judged below as
          // a possible new lead.
          utf8Bad_ = true;
          utf8Need_ = 0;
        }
      }
      if (!continued && b >= 0x80) {
        // C0 and C1 are left out because they could only start overlong forms; they end in the
        // last branch, as do stray continuation bytes.
        if (b >= 0xC2 && b <= 0xDF) {
          utf8Need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
          utf8Need_ = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
          utf8Need_ = 3;
        } else {
          utf8Bad_ = true;
        }
        utf8Lead_ = b;
        utf8Second_ = utf8Need_ > 0;
      }
      // GBK: a lead byte 0x81–0xFE and a trail 0x40–0xFE other than 0x7F.
      if (gbkLead_) {
        // A wrong trail byte is still used up as the second half of the pair, so it is not tried
        // as a lead.
        if (b < 0x40 || b == 0x7F || b == 0xFF) gbkBad_ = true;
        gbkLead_ = false;
      } else if (b >= 0x81 && b <= 0xFE) {
        gbkLead_ = true;
      } else if (b == 0x80 || b == 0xFF) {
        gbkBad_ = true;
      }
      // Tested on the raw byte: a newline that was taken as a trail still ends the line, and the
      // mark falls on the line where the broken character began.
      if (b == '\n') EndLine();
    }
  }
  void Finish() {
    // A character still open at the end of the file is a bad one. The extra EndLine counts a last
    // line without a newline; after a final newline it finds no marks and adds nothing.
    if (utf8Need_ > 0) utf8Bad_ = true;
    if (gbkLead_) gbkBad_ = true;
    EndLine();
  }
  std::int64_t Nuls() const { return nuls_; }
  const std::vector<int>& BadLines(Encoding e) const { return e == Encoding::Gbk ? gbkLines_ : utf8Lines_; }
  std::int64_t BadCount(Encoding e) const { return e == Encoding::Gbk ? gbkCount_ : utf8Count_; }

 private:
  void EndLine() {
    ++line_;
    if (utf8Bad_) {
      ++utf8Count_;
      if (utf8Lines_.size() < kListedLines) utf8Lines_.push_back(line_);
    }
    if (gbkBad_) {
      ++gbkCount_;
      if (gbkLines_.size() < kListedLines) gbkLines_.push_back(line_);
    }
    // Only the marks need clearing: a newline has already ended any sequence that was open in
    // either decoder.
    utf8Bad_ = gbkBad_ = false;
  }
  int line_ = 0;
  int utf8Need_ = 0;
  unsigned char utf8Lead_ = 0;
  bool utf8Second_ = false, utf8Bad_ = false;
  bool gbkLead_ = false, gbkBad_ = false;
  std::int64_t nuls_ = 0, utf8Count_ = 0, gbkCount_ = 0;
  std::vector<int> utf8Lines_, gbkLines_;
};

// Turns pieces of the file into UTF-8, never splitting a character between pieces.
class CDecoder {
 public:
  explicit CDecoder(Encoding e) : encoding_(e) {}
  // Appends the decoded text of `piece` (with what was held back before) to `out`.
  void Decode(std::string_view piece, bool last, std::string& out) {
    // The tail kept from the last call comes first, so the text in held_ starts on a character
    // boundary. `usable` is how much of it can be converted now.
    held_.append(piece);
    std::size_t usable = held_.size();
    // On the last call nothing more can arrive, so even an incomplete character is passed on.
    if (!last) {
      switch (encoding_) {
        case Encoding::Utf8: {
          // A sequence cut by the piece's end waits for the next one.
          const std::size_t size = held_.size();
          // Walks back to the nearest byte that is not a continuation. With E4 B8 at the end, E4
          // is found at back = 2 but needs 3, so both bytes wait; with E4 B8 AD it needs 3 and has
          // 3, so all is usable.
          for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
            const unsigned char b = static_cast<unsigned char>(held_[size - back]);
            if ((b & 0xC0) == 0x80) continue;
            const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (need > back) usable = size - back;
            break;
          }
          break;
        }
        case Encoding::Gbk: {
          // Scanned from the front, because a trail byte can look like a lead and the end alone
          // does not tell which it is. For C4 E3 C4 the scan steps over the first pair and stops
          // at the lone C4, so usable is 2.
          std::size_t i = 0;
          while (i < held_.size()) {
            const unsigned char b = static_cast<unsigned char>(held_[i]);
            if (b >= 0x81 && b <= 0xFE) {
              if (i + 1 >= held_.size()) break;
              i += 2;
            } else {
              ++i;
            }
          }
          usable = i;
          break;
        }
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
          // Rounds down to whole two-byte units: 7 bytes held give 6.
          usable = held_.size() & ~std::size_t{1};
          // A high surrogate waits for its partner.
          if (usable >= 2) {
            // The high byte of the last unit is its second byte in little endian and its first in
            // big endian.
            const unsigned char hi = static_cast<unsigned char>(held_[usable - (encoding_ == Encoding::Utf16Le ? 1 : 2)]);
            if (hi >= 0xD8 && hi <= 0xDB) usable -= 2;
          }
          break;
        }
      }
    }
    const std::string_view text(held_.data(), usable);
    switch (encoding_) {
      case Encoding::Utf8:
        out.append(text);  // invalid bytes become U+FFFD as each cell is cleaned
        break;
      case Encoding::Gbk:
        out += Gbk::ToUtf8(text);
        break;
      case Encoding::Utf16Le:
      case Encoding::Utf16Be: {
        std::string converted;
        Gbk::Convert(text, encoding_ == Encoding::Utf16Le ? "UTF-16LE" : "UTF-16BE", "UTF-8", converted);
        out += converted;
        break;
      }
    }
    // What stays is the cut character alone, three bytes at most.
    held_.erase(0, usable);
  }

 private:
  Encoding encoding_;
  std::string held_;
};

// The cells of the text, field by field, as spreadsheet programs read CSV.
class CCsvParser {
 public:
  // Both arguments are kept by reference and must outlive the parser. `literalQuotes` holds the
  // numbers of opening quotes to be read as plain characters.
  CCsvParser(CImportSheet& sheet, const std::set<std::int64_t>& literalQuotes) : sheet_(sheet), literal_(literalQuotes) {}

  enum class Stop { None, TooManyCells, TooMuchText, TooWide };

  // The separator and where the text proper starts, from its beginning.
  void Begin(std::string_view head) {
    std::size_t skip = 0;
    // Excel's "sep=;" line names the separator outright.
    if (head.size() >= 5 && head.substr(0, 4) == "sep=") {
      std::size_t end = head.find_first_of("\r\n");
      // Only blanks may follow the separator on this line; otherwise it is taken as ordinary data.
      const std::string_view rest = head.substr(5, end == std::string_view::npos ? std::string_view::npos : end - 5);
      if (rest.find_first_not_of(" \t") == std::string_view::npos) {
        separator_ = head[4];
        if (end != std::string_view::npos) {
          if (head[end] == '\r' && end + 1 < head.size() && head[end + 1] == '\n') ++end;
          skip = end + 1;
        } else {
          skip = head.size();
        }
        // Begin does not consume anything itself; Feed drops these bytes from the text it gets.
        // For "sep=;" with CR LF that is 7.
        skipBytes_ = skip;
        // The skipped line still counts, so reported line numbers match the file.
        line_ = 2;
        return;
      }
    }
    // TAB when the first record has more TABs than commas.
    int tabs = 0, commas = 0;
    // Separators and line breaks inside quotes do not count. A doubled quote flips the flag twice
    // and so changes nothing.
    bool quoted = false;
    for (char c : head) {
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '\n' || c == '\r') break;
      if (c == '\t') ++tabs;
      if (c == ',') ++commas;
    }
    // A tie goes to the comma, which also covers a single column with neither.
    separator_ = tabs > commas ? '\t' : ',';
  }

  // Fields and quotes may span pieces, since their state is in members. Any result other than None
  // means a limit was hit and the caller must stop feeding.
  Stop Feed(std::string_view text) {
    std::size_t i = 0;
    if (skipBytes_ > 0) {
      i = std::min(skipBytes_, text.size());
      skipBytes_ -= i;
    }
    const std::size_t n = text.size();
    for (; i < n; ++i) {
      const char c = text[i];
      // The CR has already ended the row, so the LF of a CR LF pair is dropped here, even when it
      // opens the next piece.
      if (pendingCr_) {
        pendingCr_ = false;
        if (c == '\n') continue;
      }
      if (quoted_) {
        // The meaning of a quote inside quotes depends on the next character. In "a""b" the second
        // quote only sets afterQuote_, and the third then puts one quote into the field, giving
        // a"b.
        if (afterQuote_) {
          afterQuote_ = false;
          if (c == '"') {
            Put(c);
            continue;
          }
          // So "ab"c reads as abc. fieldQuoted_ stays set, which keeps a later quote in the same
          // field from opening again.
          quoted_ = false;  // the quote closed the field's quoted part; go on as plain text
        } else {
          if (c == '"') {
            afterQuote_ = true;
          } else {
            if (c == '\n' || (c == '\r')) ++line_;
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') {
              Put('\r');
              Put('\n');
              ++i;
              continue;
            }
            Put(c);
          }
          continue;
        }
      }
      // A quote opens only at the very start of a field; in 5" it is just a character.
      if (c == '"' && fieldEmpty_ && !fieldQuoted_) {
        // Quotes are numbered in order of opening, literal ones too, so the numbers up to the
        // unclosed quote come out the same on the next attempt.
        const std::int64_t index = quotesOpened_++;
        if (literal_.count(index) == 0) {
          quoted_ = fieldQuoted_ = true;
          quoteRow_ = row_;
          quoteLine_ = line_;
          quoteIndex_ = index;
          continue;
        }
        // The field is no longer empty after this, so its further quotes are plain characters as
        // well.
        Put(c);
      } else if (c == separator_) {
        if (const Stop s = EndField(); s != Stop::None) return s;
      } else if (c == '\r' || c == '\n') {
        if (c == '\r') pendingCr_ = true;
        if (const Stop s = EndRow(); s != Stop::None) return s;
        ++line_;
      } else {
        Put(c);
      }
    }
    return Stop::None;
  }

  Stop Finish() {
    if (quoted_) {
      // With afterQuote_ set, the last character of the text was the closing quote, so the field
      // is complete.
      if (!afterQuote_) unclosed_ = true;
      quoted_ = afterQuote_ = false;
    }
    // Takes in a last record without a line break. After a final line break all three tests fail
    // and no empty row is added; fieldQuoted_ covers a lone "" at the end.
    if (!fieldEmpty_ || column_ > 0 || fieldQuoted_) return EndRow();
    return Stop::None;
  }

  bool Unclosed() const { return unclosed_; }
  std::int64_t UnclosedIndex() const { return quoteIndex_; }
  int UnclosedRow() const { return quoteRow_; }
  int UnclosedLine() const { return quoteLine_; }

 private:
  void Put(char c) {
    fieldEmpty_ = false;
    // Bytes past the limit are dropped but leave their trace in fieldCut_, which goes to the sheet
    // with the cell.
    if (field_.size() < kFieldBytes) {
      field_ += c;
    } else {
      fieldCut_ = true;
    }
  }
  Stop EndField() {
    Stop stop = Stop::None;
    // Empty fields store no cell but still move the column on: a,,b fills columns 0 and 2. The
    // column limit is therefore tested for filled fields alone, and a long run of trailing
    // separators does no harm.
    if (!field_.empty()) {
      if (column_ >= kImportMaxSheetColumns) return Stop::TooWide;
      if (++cells_ > kImportMaxCells) return Stop::TooManyCells;
      sheet_.Add(row_, column_, field_, CellKind::Text, fieldCut_);
      if (sheet_.TextBytes() > kImportMaxTextBytes) stop = Stop::TooMuchText;
    }
    ++column_;
    field_.clear();
    fieldEmpty_ = true;
    fieldQuoted_ = false;
    fieldCut_ = false;
    return stop;
  }
  // Blank lines pass here too and use up a row number, so row numbers can have gaps in the stored
  // cells.
  Stop EndRow() {
    const Stop s = EndField();
    ++row_;
    column_ = 0;
    return s;
  }

  CImportSheet& sheet_;
  const std::set<std::int64_t>& literal_;
  char separator_ = ',';
  std::size_t skipBytes_ = 0;
  std::string field_;
  bool fieldEmpty_ = true, fieldQuoted_ = false, fieldCut_ = false;
  bool quoted_ = false, afterQuote_ = false, pendingCr_ = false, unclosed_ = false;
  int row_ = 0, column_ = 0, line_ = 1;
  std::int64_t cells_ = 0, quotesOpened_ = 0, quoteIndex_ = -1;
  int quoteRow_ = -1, quoteLine_ = 0;
};

// The pattern must hold exactly one %lld; a result longer than 255 bytes is cut.
std::string Format(const char* pattern, long long a) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a);
  return text;
}

// Settles the encoding first, then parses into a new sheet, up to five times if quotes stay open.
// Limits, read errors, cancelling and a text without content all end in a book that has an error
// and no sheets.
ImportBook ReadCsv(const Source& source, std::int64_t totalBytes, ImportControl* control) {
  ImportBook book;
  book.format = "csv";
  auto fail = [&book](const char* reason) {
    book.sheets.clear();
    book.error = reason;
    return std::move(book);
  };
  std::string piece(kChunk, '\0');
  // The first bytes tell a BOM.
  source.rewind();
  long n = source.read(piece.data(), kChunk);
  if (n < 0) return fail(importtext::kCannotOpen);
  // A view into `piece`: it has to be used before the next read overwrites the buffer.
  const std::string_view head(piece.data(), static_cast<std::size_t>(n));
  Encoding encoding = Encoding::Utf8;
  std::size_t bom = 0;
  if (head.substr(0, 3) == "\xEF\xBB\xBF") {
    bom = 3;
  } else if (head.substr(0, 2) == "\xFF\xFE") {
    encoding = Encoding::Utf16Le, bom = 2;
  } else if (head.substr(0, 2) == "\xFE\xFF") {
    encoding = Encoding::Utf16Be, bom = 2;
  }
  std::vector<int> badLines;
  std::int64_t badCount = 0;
  if (encoding == Encoding::Utf8) {
    // The encoding that reads (nearly) all of the file; UTF-8 when both do.
    CDecodeCheck check;
    // The first piece is already in memory, so it is checked here without its BOM and the loop
    // goes on with the second.
    check.Feed(reinterpret_cast<const unsigned char*>(head.data() + bom), head.size() - bom);
    std::int64_t read = n;
    while (n > 0) {
      if (control && control->Cancelled()) return fail(importtext::kCancelled);
      n = source.read(piece.data(), kChunk);
      if (n < 0) return fail(importtext::kCannotOpen);
      check.Feed(reinterpret_cast<const unsigned char*>(piece.data()), static_cast<std::size_t>(n));
      read += n;
      // This pass fills the lower half of the progress, at most 499. The max with 1 avoids a
      // division by zero for an empty file.
      if (control) control->permille.store(static_cast<int>(std::min<std::int64_t>(499, read * 500 / std::max<std::int64_t>(totalBytes, 1))));
    }
    check.Finish();
    // Text has no NUL but by accident: a file with many is binary.
    if (check.Nuls() * 10 > read) return fail(importtext::kNotText);
    // Strictly fewer, so plain ASCII, with no bad lines either way, stays UTF-8. A UTF-8 BOM rules
    // GBK out.
    if (bom == 0 && check.BadCount(Encoding::Gbk) < check.BadCount(Encoding::Utf8)) encoding = Encoding::Gbk;
    badLines = check.BadLines(encoding);
    badCount = check.BadCount(encoding);
  }
  book.encoding = encoding == Encoding::Utf8 ? "UTF-8" : encoding == Encoding::Gbk ? "GBK" : "UTF-16";

  // Read again; a quote that never closes is read again as a character, from where it stood.
  std::set<std::int64_t> literal;
  int unclosedRow = -1, unclosedLine = 0;
  for (int attempt = 0;; ++attempt) {
    // Sheet, parser and decoder are new on each attempt, so no cell or half-read character of the
    // one before remains.
    auto sheet = std::make_unique<CImportSheet>();
    CCsvParser parser(*sheet, literal);
    CDecoder decoder(encoding);
    source.rewind();
    std::string text;
    bool first = true;
    std::int64_t read = 0;
    CCsvParser::Stop stop = CCsvParser::Stop::None;
    // UTF-16 had no checking pass, so its progress starts at 0 and not in the middle.
    const int before = encoding == Encoding::Utf8 || encoding == Encoding::Gbk ? 500 : 0;
    for (;;) {
      if (control && control->Cancelled()) return fail(importtext::kCancelled);
      n = source.read(piece.data(), kChunk);
      if (n < 0) return fail(importtext::kCannotOpen);
      std::string_view bytes(piece.data(), static_cast<std::size_t>(n));
      if (first) bytes.remove_prefix(std::min(bom, bytes.size()));
      read += n;
      text.clear();
      // The read that returns 0 bytes is passed on as the last one. It flushes what the decoder
      // still holds, which must reach Feed before Finish closes the last record.
      decoder.Decode(bytes, n == 0, text);
      if (first) {
        // Has to come before Feed gets the same text, since it sets the separator and the bytes to
        // skip.
        parser.Begin(text);
        first = false;
      }
      stop = parser.Feed(text);
      if (stop == CCsvParser::Stop::None && n == 0) stop = parser.Finish();
      if (control) {
        // Stays at 999 until the sheet is accepted. With half the file read and `before` at 500 it
        // shows 750.
        control->permille.store(static_cast<int>(
            std::min<std::int64_t>(999, before + read * (1000 - before) / std::max<std::int64_t>(totalBytes, 1))));
      }
      if (stop != CCsvParser::Stop::None || n == 0) break;
    }
    if (stop == CCsvParser::Stop::TooManyCells || stop == CCsvParser::Stop::TooWide) return fail(importtext::kTooManyCells);
    if (stop == CCsvParser::Stop::TooMuchText) return fail(importtext::kTooMuchText);
    // If quote number 2 never closes, the next attempt has 2 in `literal` and reads it as a
    // character. After four such rounds the fifth result is taken as it is.
    if (parser.Unclosed() && attempt < 4) {
      // The first quote left open is the one the user is told of; its row is where the import stops.
      if (unclosedRow < 0) {
        unclosedRow = parser.UnclosedRow();
        unclosedLine = parser.UnclosedLine();
      }
      literal.insert(parser.UnclosedIndex());
      continue;
    }
    sheet->Finish();
    sheet->unclosedQuoteRow = unclosedRow;
    sheet->unclosedQuoteLine = unclosedLine;
    if (unclosedRow >= 0) {
      sheet->notes.push_back({unclosedLine, "引号没有配对,从这一行起的内容没有导入"});
    }
    for (int line : badLines) {
      sheet->notes.push_back({line, std::string("有无法识别的字符(按 ") + book.encoding + " 读入,显示为 \xEF\xBF\xBD)"});
    }
    // With 250 bad lines, 200 have their own note and this one speaks of the other 50.
    if (badCount > static_cast<std::int64_t>(badLines.size())) {
      sheet->notes.push_back({0, Format("另有 %lld 行有无法识别的字符", badCount - static_cast<long long>(badLines.size()))});
    }
    bool any = false;
    // Cells holding only blanks, tabs or line breaks do not count as content.
    for (const CImportSheet::Row& row : sheet->Rows()) {
      const ImportCell* cells = sheet->CellsOf(row);
      for (std::uint32_t k = 0; k < row.count && !any; ++k) any = cells[k].Text().find_first_not_of(" \t\r\n") != std::string_view::npos;
      if (any) break;
    }
    if (!any) return fail(importtext::kNoRows);
    sheet->name = "CSV";
    book.sheets.push_back(std::move(sheet));
    if (control) control->permille.store(1000);
    return book;
  }
}

}  // namespace

ImportBook ParseCsv(std::string_view bytes, ImportControl* control) {
  std::size_t at = 0;
  // The lambdas refer to the local `at`, which is fine because ReadCsv uses the source only until
  // it returns.
  Source source{[&at] { at = 0; },
                [&at, bytes](char* buffer, std::size_t size) -> long {
                  const std::size_t n = std::min(size, bytes.size() - at);
                  std::memcpy(buffer, bytes.data() + at, n);
                  at += n;
                  return static_cast<long>(n);
                }};
  return ReadCsv(source, static_cast<std::int64_t>(bytes.size()), control);
}

ImportBook ReadCsvFile(const std::string& path, ImportControl* control) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    ImportBook book;
    book.error = importtext::kCannotOpen;
    return book;
  }
  std::fseek(file, 0, SEEK_END);
  // The size serves the progress display alone. The position is now at the end, and ReadCsv
  // rewinds before its first read.
  const long size = std::ftell(file);
  Source source{[file] { std::fseek(file, 0, SEEK_SET); },
                [file](char* buffer, std::size_t size) -> long {
                  const std::size_t n = std::fread(buffer, 1, size, file);
                  // Zero bytes mean the end unless the stream reports an error; a short read that
                  // brought something is passed on as it is.
                  return n == 0 && std::ferror(file) ? -1 : static_cast<long>(n);
                }};
  ImportBook book = ReadCsv(source, size, control);
  std::fclose(file);
  return book;
}

}  // namespace domivex
