/*
 * Turns an .xlsx workbook or a delimited text file into plan items. ReadImportFile picks the
 * reader by the file's first bytes, and both readers yield an ImportSheet holding either a jagged
 * grid of cell texts or an error text. GuessColumns then maps grid columns to item fields, and
 * BuildImportItems uses that map to produce items plus a list of problem rows. AppendImportedItems
 * puts the items into a plan and saves it. Row indexes stay those of the grid throughout, because
 * trimming removes rows only at its end.
 */
#include "plans/ItemImport.h"

#include <unzip.h>

#include <QByteArray>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <utility>

#include "common/GbkQt.h"
#include "common/Numbers.h"
#include "plans/NumberHints.h"
#include "plans/Rooms.h"
#include "plans/WorkGuide.h"

namespace domivex {

namespace {

// A workbook or CSV file is read whole; these keep a hostile one (a zip that
// unpacks to gigabytes, a cell at XFD1048576) from taking all memory.
constexpr qint64 kMaxFileBytes = 256LL << 20;
// Applies to the unpacked size of one archive entry, so a small file on disk can still be refused
// as too large.
constexpr qint64 kMaxEntryBytes = 256LL << 20;
// Counts slots in the grid, including the blank ones created to reach a far cell, since those take
// memory too.
constexpr qint64 kMaxCells = 5'000'000;
constexpr int kMaxSheetRows = 1'048'576;  // Excel's own limits
constexpr int kMaxSheetColumns = 16'384;

QString ReasonCannotOpen() { return QStringLiteral("无法打开文件"); }
QString ReasonTooLarge() { return QStringLiteral("文件太大(超过 256 MB)"); }
QString ReasonOldExcel() {
  return QStringLiteral("这是旧版 Excel 文件(.xls)或加了密码的工作簿;请在 Excel 中另存为 .xlsx 或 .csv 后再导入");
}
QString ReasonNotXlsx() { return QStringLiteral("不是有效的 Excel 工作簿(.xlsx),文件可能已损坏"); }
QString ReasonBrokenSheet() { return QStringLiteral("工作簿中的表格数据已损坏"); }
QString ReasonNoRows() { return QStringLiteral("文件中没有数据"); }
QString ReasonNotText() { return QStringLiteral("不是表格文件(.xlsx 或 .csv)"); }
QString ReasonTooManyCells() { return QStringLiteral("表格太大(超过 500 万个单元格)"); }

// A cell of spaces alone counts as blank here, while CSheetBuilder::Put skips only texts with no
// characters at all.
bool IsBlank(const QString& text) { return text.trimmed().isEmpty(); }

// Drops blank cells at the end of each row and blank rows at the end of the sheet.
void TrimSheet(QList<QStringList>& rows) {
  // Cells go first because the second loop recognises a blank row by its having no cells left.
  // Blank rows in the middle stay as empty lists, so the rows after them keep their index.
  for (QStringList& row : rows) {
    while (!row.isEmpty() && IsBlank(row.last())) row.removeLast();
  }
  while (!rows.isEmpty() && rows.last().isEmpty()) rows.removeLast();
}

// ---- xlsx ----

enum class Entry { Ok, Missing, Broken, TooLarge };

// Owns one minizip handle, which is why copying is deleted: two copies would close it twice. Check
// Ok() before Read(), since Read() passes the handle on without testing it.
class CZip {
 public:
  explicit CZip(const QString& path) : zip_(unzOpen64(QFile::encodeName(path).constData())) {}
  ~CZip() {
    if (zip_) unzClose(zip_);
  }
  CZip(const CZip&) = delete;
  CZip& operator=(const CZip&) = delete;
  bool Ok() const { return zip_ != nullptr; }

  // Reads the entry whole; the sizes in the archive are not trusted, the bytes are counted.
  Entry Read(const QString& name, QByteArray& out) {
    // Lets ReadXlsx reuse one buffer for part after part without the previous part's bytes staying
    // in front.
    out.clear();
    // The 2 asks minizip for a comparison that ignores case, so a part stored as "XL/Workbook.xml"
    // is still found.
    if (unzLocateFile(zip_, name.toUtf8().constData(), 2) != UNZ_OK) return Entry::Missing;
    if (unzOpenCurrentFile(zip_) != UNZ_OK) return Entry::Broken;
    char buffer[65536];
    for (;;) {
      const int n = unzReadCurrentFile(zip_, buffer, sizeof buffer);
      if (n < 0) {
        unzCloseCurrentFile(zip_);
        return Entry::Broken;
      }
      if (n == 0) break;
      // Tested before the append, so the buffer never holds more than the limit. Each early return
      // after the entry was opened has to close it first, as minizip keeps one current entry per
      // handle.
      if (out.size() + n > kMaxEntryBytes) {
        unzCloseCurrentFile(zip_);
        return Entry::TooLarge;
      }
      out.append(buffer, n);
    }
    // Reports a CRC that does not match.
    return unzCloseCurrentFile(zip_) == UNZ_OK ? Entry::Ok : Entry::Broken;
  }

 private:
  unzFile zip_;
};

// A part's name from a relationship target: absolute ("/xl/...") or relative to `folder`.
QString ResolvePart(const QString& folder, const QString& target) {
  // The result has no leading slash, matching the way entries are named in the archive. With
  // folder "xl/", both "worksheets/sheet1.xml" and "/xl/worksheets/sheet1.xml" give
  // "xl/worksheets/sheet1.xml"; a ".." at the top is dropped.
  QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : folder + target;
  QStringList out;
  for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (piece == QLatin1String(".")) continue;
    if (piece == QLatin1String("..")) {
      if (!out.isEmpty()) out.removeLast();
      continue;
    }
    out << piece;
  }
  return out.join(QLatin1Char('/'));
}

// Keeps the trailing slash, so a file name can be appended directly: "xl/workbook.xml" gives
// "xl/", and a part at the root gives an empty string.
QString FolderOf(const QString& part) {
  const int slash = part.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : part.left(slash + 1);
}

// The id is what a sheet entry in the workbook refers to, the type is a URI of which only the
// ending is compared, and the target still needs ResolvePart.
struct Relationship {
  QString id, type, target;
};

// Appends to `out` as it reads, so after a false return the list may hold the entries that came
// before the XML error.
bool ReadRelationships(const QByteArray& xmlBytes, QList<Relationship>& out) {
  QXmlStreamReader xml(xmlBytes);
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Relationship")) {
      const QXmlStreamAttributes a = xml.attributes();
      out.push_back({a.value(QLatin1String("Id")).toString(), a.value(QLatin1String("Type")).toString(),
                     a.value(QLatin1String("Target")).toString()});
    }
  }
  return !xml.hasError();
}

// Characters XML cannot carry are written as _xHHHH_ in sheet texts.
QString DecodeEscapes(const QString& text) {
  // Most texts hold no escape, and this spares them the pattern search.
  if (!text.contains(QLatin1String("_x"))) return text;
  static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
  QString out;
  qsizetype at = 0;
  auto it = escape.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(at, m.capturedStart() - at);
    // Each escape becomes one UTF-16 unit, so a character beyond the basic plane written as two
    // escapes comes together again as a surrogate pair. "a_x000A_b" becomes "a", a line feed and
    // "b".
    out += QChar(static_cast<char16_t>(m.captured(1).toUShort(nullptr, 16)));
    at = m.capturedEnd();
  }
  out += QStringView(text).mid(at);
  return out;
}

// The text of an <si> or <is>: plain <t> or rich-text runs; phonetic guides left out.
QString ReadRichText(QXmlStreamReader& xml) {
  // The reader must stand on the opening tag. readNextStartElement() returns false at the matching
  // closing tag, so the caller's loop goes on right after this element; unknown children have to
  // be skipped whole for that to hold.
  QString out;
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("t")) {
      out += xml.readElementText();
    } else if (xml.name() == QLatin1String("r")) {
      while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("t")) {
          out += xml.readElementText();
        } else {
          xml.skipCurrentElement();
        }
      }
    } else {
      xml.skipCurrentElement();
    }
  }
  return DecodeEscapes(out);
}

bool ReadSharedStrings(const QByteArray& bytes, QStringList& strings) {
  QXmlStreamReader xml(bytes);
  while (!xml.atEnd()) {
    // Each <si> adds one string even when it is empty, because cells refer to these strings by
    // position.
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("si")) {
      strings << ReadRichText(xml);
    }
  }
  return !xml.hasError();
}

// A number cell as a person reads it: 25 rather than 25.0, 0.1 rather than 0.10000000000000001.
QString NumberCellText(const QString& stored) {
  bool ok = false;
  // Adding 0.0 turns a negative zero into a plain 0, which would otherwise be shown with a minus
  // sign.
  const double value = stored.toDouble(&ok) + 0.0;
  if (!ok || !std::isfinite(value)) return stored;
  // Fixed notation below 1e15 keeps small values readable: a stored "1E-3" comes out as "0.001".
  // Larger magnitudes may use an exponent instead of a long run of digits.
  return QString::number(value, std::fabs(value) < 1e15 ? 'f' : 'g', QLocale::FloatingPointShortest);
}

// "C12" → column 2, row 11; false for anything that is not a cell within Excel's sheet.
bool ReadCellRef(QStringView ref, int& column, int& row) {
  // Letters are base-26 digits running from 1 to 26: in "AB12", A gives 1, then 1 * 26 + 2 = 28,
  // so the column index is 27 and the row index 11. Both limits are tested inside the loops, which
  // keeps a long reference from overflowing the int, and the outputs are set only on success.
  int i = 0, c = 0, r = 0;
  while (i < ref.size() && ref[i].isLetter() && ref[i].unicode() < 128) {
    c = c * 26 + (ref[i].toUpper().unicode() - u'A' + 1);
    if (c > kMaxSheetColumns) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  for (; i < ref.size(); ++i) {
    if (!ref[i].isDigit() || ref[i].unicode() >= 128) return false;
    r = r * 10 + (ref[i].unicode() - u'0');
    if (r > kMaxSheetRows) return false;
  }
  if (r < 1) return false;
  column = c - 1;
  row = r - 1;
  return true;
}

// Grows the caller's grid on demand and counts every slot added, rows as well as cells. One value
// in the first column of row 1048576 costs 1048576 row slots and one cell slot, which fits within
// the limit.
class CSheetBuilder {
 public:
  explicit CSheetBuilder(QList<QStringList>& rows) : rows_(rows) {}
  // False when the sheet would grow past the cell limit.
  bool Put(int row, int column, QString text) {
    // Empty cells take no slot, so a sheet with many formatted but empty cells stays small.
    if (text.isEmpty()) return true;
    if (row >= rows_.size()) {
      // Added and checked before the resize, so memory is not taken for a grid that is about to be
      // refused.
      cells_ += row + 1 - rows_.size();
      if (cells_ > kMaxCells) return false;
      rows_.resize(row + 1);
    }
    QStringList& cells = rows_[row];
    if (column >= cells.size()) {
      cells_ += column + 1 - cells.size();
      if (cells_ > kMaxCells) return false;
      cells.resize(column + 1);
    }
    cells[column] = std::move(text);
    return true;
  }

 private:
  QList<QStringList>& rows_;
  qint64 cells_ = 0;
};

enum class SheetResult { Ok, Broken, TooLarge };

// Walks rows and cells in file order and stores each text at its own position. On Broken or
// TooLarge, `rows` may be partly filled, and the caller clears it.
SheetResult ReadWorksheet(const QByteArray& bytes, const QStringList& shared, QList<QStringList>& rows) {
  CSheetBuilder builder(rows);
  QXmlStreamReader xml(bytes);
  int row = -1;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("row")) continue;
    bool ok = false;
    const int r = xml.attributes().value(QLatin1String("r")).toInt(&ok);
    // Rows without a number follow the one before.
    if (ok) {
      if (r < 1 || r > kMaxSheetRows) return SheetResult::Broken;
      row = r - 1;
    } else if (++row >= kMaxSheetRows) {
      return SheetResult::Broken;
    }
    // A cell without a reference goes one to the right of the cell before it: after "C1", index 2,
    // the next lands at index 3. Starting at -1 puts the first one in column 0.
    int column = -1;
    while (xml.readNextStartElement()) {
      if (xml.name() != QLatin1String("c")) {
        xml.skipCurrentElement();
        continue;
      }
      const QXmlStreamAttributes a = xml.attributes();
      const QStringView ref = a.value(QLatin1String("r"));
      // A cell's own reference overrides the number of the row element around it, but only for
      // that cell; `row` itself stays as it was.
      int cellRow = row;
      if (ref.isEmpty()) {
        ++column;
      } else if (!ReadCellRef(ref, column, cellRow)) {
        return SheetResult::Broken;
      }
      // ReadCellRef already bounds the columns it reads; this catches unreferenced cells counted
      // past the last one.
      if (column >= kMaxSheetColumns) return SheetResult::Broken;
      const QString type = a.value(QLatin1String("t")).toString();
      QString value, inlineText;
      while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("v")) {
          value = xml.readElementText();
        } else if (xml.name() == QLatin1String("is")) {
          inlineText = ReadRichText(xml);
        } else {
          // <f>: the formula itself; its cached result is in <v>.
          xml.skipCurrentElement();
        }
      }
      // Checked before the text is used, because readElementText() can return an incomplete string
      // when the XML breaks off inside a cell.
      if (xml.hasError()) return SheetResult::Broken;
      QString text;
      // The value is a position in the shared strings. An index outside the list means the parts
      // do not match and fails the sheet, while a cell without a value just stays blank.
      if (type == QLatin1String("s")) {
        if (!value.isEmpty()) {
          const int index = value.trimmed().toInt(&ok);
          if (!ok || index < 0 || index >= shared.size()) return SheetResult::Broken;
          text = shared[index];
        }
      } else if (type == QLatin1String("inlineStr")) {
        text = inlineText;
      } else if (type == QLatin1String("str")) {
        text = DecodeEscapes(value);
      } else if (type == QLatin1String("b")) {
        if (!value.isEmpty()) text = value.trimmed() == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
      } else if (type == QLatin1String("e") || type == QLatin1String("d")) {
        text = value;
      } else if (!value.isEmpty()) {
        // Cells with no type or a type not named above land here; NumberCellText hands back
        // unchanged what does not parse as a number.
        text = NumberCellText(value.trimmed());
      }
      if (!builder.Put(cellRow, column, std::move(text))) return SheetResult::TooLarge;
    }
  }
  // atEnd() is also true after an error, so a document cut short has to be told apart here.
  return xml.hasError() ? SheetResult::Broken : SheetResult::Ok;
}

// Follows the package's links: root relationships to the workbook part, workbook to sheet ids,
// workbook relationships to the worksheet and shared strings. Shared strings are loaded before the
// sheet because its cells look them up as they are read.
ImportSheet ReadXlsx(const QString& path) {
  ImportSheet sheet;
  CZip zip(path);
  if (!zip.Ok()) {
    sheet.error = ReasonNotXlsx();
    return sheet;
  }
  // Returns a copy of `sheet` as it stands, so rows already read must be cleared before the call.
  // A missing part is reported as not being a workbook, a damaged one as broken data.
  auto fail = [&sheet](Entry e) {
    sheet.error = e == Entry::TooLarge ? ReasonTooLarge() : e == Entry::Missing ? ReasonNotXlsx() : ReasonBrokenSheet();
    return sheet;
  };
  QByteArray bytes;
  // The workbook part is named by the package's relationships; xl/workbook.xml in practice.
  QString workbookPart = QStringLiteral("xl/workbook.xml");
  Entry e = zip.Read(QStringLiteral("_rels/.rels"), bytes);
  if (e == Entry::Ok) {
    QList<Relationship> rels;
    if (!ReadRelationships(bytes, rels)) return fail(Entry::Broken);
    for (const Relationship& rel : rels) {
      // Only the end of the type URI is compared, so the transitional and strict forms of the
      // format both match.
      if (rel.type.endsWith(QLatin1String("/officeDocument"))) {
        workbookPart = ResolvePart(QString(), rel.target);
        break;
      }
    }
  } else if (e != Entry::Missing) {
    return fail(e);
  }
  e = zip.Read(workbookPart, bytes);
  if (e != Entry::Ok) return fail(e);
  // The sheets in tab order: the first one that is a worksheet (not a chart) is read.
  QStringList sheetIds;
  {
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("sheet")) continue;
      for (const QXmlStreamAttribute& a : xml.attributes()) {
        // The namespace test picks the relationship id whatever prefix the file uses; the sheet's
        // other attributes, such as sheetId, do not name a part.
        if (a.name() == QLatin1String("id") && a.namespaceUri().endsWith(QLatin1String("/relationships"))) {
          sheetIds << a.value().toString();
        }
      }
    }
    if (xml.hasError()) return fail(Entry::Broken);
  }
  const QString folder = FolderOf(workbookPart);
  QString sheetPart, sharedPart;
  // For "xl/workbook.xml" this is "xl/_rels/workbook.xml.rels": the part's file name plus ".rels",
  // in a _rels folder beside it.
  e = zip.Read(folder + QStringLiteral("_rels/") + workbookPart.mid(folder.size()) + QStringLiteral(".rels"), bytes);
  if (e == Entry::Ok) {
    QList<Relationship> rels;
    if (!ReadRelationships(bytes, rels)) return fail(Entry::Broken);
    for (const QString& id : sheetIds) {
      // Ids are tried in tab order, and one whose relationship is of another type, such as a chart
      // sheet, leaves sheetPart empty so the next tab is tried.
      for (const Relationship& rel : rels) {
        if (rel.id == id && rel.type.endsWith(QLatin1String("/worksheet"))) sheetPart = ResolvePart(folder, rel.target);
      }
      if (!sheetPart.isEmpty()) break;
    }
    for (const Relationship& rel : rels) {
      if (rel.type.endsWith(QLatin1String("/sharedStrings"))) sharedPart = ResolvePart(folder, rel.target);
    }
  } else if (e != Entry::Missing) {
    return fail(e);
  }
  // The usual names stand in when the relationships are absent or name no such part.
  if (sheetPart.isEmpty()) sheetPart = folder + QStringLiteral("worksheets/sheet1.xml");
  if (sharedPart.isEmpty()) sharedPart = folder + QStringLiteral("sharedStrings.xml");

  QStringList shared;
  e = zip.Read(sharedPart, bytes);
  if (e == Entry::Ok) {
    if (!ReadSharedStrings(bytes, shared)) return fail(Entry::Broken);
  } else if (e != Entry::Missing) {
    // A workbook of numbers alone has no shared strings.
    return fail(e);
  }
  e = zip.Read(sheetPart, bytes);
  if (e != Entry::Ok) return fail(e);
  switch (ReadWorksheet(bytes, shared, sheet.rows)) {
    case SheetResult::Ok: break;
    case SheetResult::Broken:
      sheet.rows.clear();
      return fail(Entry::Broken);
    case SheetResult::TooLarge:
      sheet.rows.clear();
      sheet.error = ReasonTooManyCells();
      return sheet;
  }
  TrimSheet(sheet.rows);
  if (sheet.rows.isEmpty()) sheet.error = ReasonNoRows();
  return sheet;
}

// ---- CSV ----

// Excel saves CSV in the system's code page (GBK on Chinese Windows) or, when
// asked, UTF-8 with a BOM; "Unicode text" is UTF-16 with TABs.
bool DecodeText(const QByteArray& bytes, QString& text) {
  // The order matters. UTF-16 must be recognised before the zero-byte test, since plain Latin text
  // in UTF-16 is full of zero bytes. After that a zero byte marks the file as not text. UTF-8 is
  // tried before GBK because GBK text seldom happens to be valid UTF-8.
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    text = QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    return true;
  }
  if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
    QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    text = decoder(QByteArrayView(bytes).sliced(2));
    return true;
  }
  if (bytes.contains('\0')) return false;
  QStringDecoder utf8(QStringDecoder::Utf8);
  // Has to be converted before hasError() is asked, as the decoder notes errors while it converts.
  text = utf8(bytes);
  if (!utf8.hasError()) return true;
  text = Gbk::ToQString(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  return true;
}

// TAB when the first record has more TABs than commas; Excel's "sep=;" line names it outright.
QChar Separator(const QString& text, qsizetype& start) {
  start = 0;
  // The line counts only if nothing but white space follows the separator, so ordinary text
  // starting with "sep=" stays data. For "sep=;" ended by CR LF it returns ";" and sets `start` to
  // 7, the first character after the line.
  if (text.startsWith(QLatin1String("sep=")) && text.size() >= 5) {
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    const QString rest = text.mid(5, end < 0 ? -1 : end - 5).trimmed();
    if (rest.isEmpty()) {
      start = end < 0 ? text.size() : end + 1;
      return text[4];
    }
  }
  // Separators and line breaks inside quotes are not counted, so a header cell holding commas does
  // not sway the choice. A tie, including a file of one column, gives the comma.
  int tabs = 0, commas = 0;
  bool quoted = false;
  for (QChar c : text) {
    if (c == QLatin1Char('"')) quoted = !quoted;
    if (quoted) continue;
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) break;
    if (c == QLatin1Char('\t')) ++tabs;
    if (c == QLatin1Char(',')) ++commas;
  }
  return tabs > commas ? QLatin1Char('\t') : QLatin1Char(',');
}

}  // namespace

// Splits the text one character at a time, with `quoted` deciding whether separators and line
// breaks are data. Each record becomes one row, so a quoted field with line breaks still takes a
// single row index.
ImportSheet ParseCsv(const QByteArray& bytes) {
  ImportSheet sheet;
  QString text;
  if (!DecodeText(bytes, text)) {
    sheet.error = ReasonNotText();
    return sheet;
  }
  qsizetype i = 0;
  const QChar sep = Separator(text, i);
  QStringList row;
  QString field;
  bool quoted = false;      // inside a quoted field
  // Stays set after the closing quote, so a later quote in the same field is kept as text, and a
  // last field written as "" still counts as a field at the end of the file.
  bool fieldQuoted = false;  // this field began with a quote
  qint64 cells = 0;
  auto endField = [&] {
    row << field;
    field.clear();
    fieldQuoted = false;
    ++cells;
  };
  // Ends the open field too, so an empty line still yields a row and the rows after it keep their
  // index.
  auto endRow = [&] {
    endField();
    sheet.rows << row;
    row.clear();
  };
  const qsizetype n = text.size();
  for (; i < n; ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == QLatin1Char('"')) {
        // Two quotes inside a quoted field stand for one. The second is skipped here, or it would
        // be taken for the closing quote.
        if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
          field += c;
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    // A quote opens a quoted field only at its very start, so a size such as 5" keeps its mark.
    if (c == QLatin1Char('"') && field.isEmpty() && !fieldQuoted) {
      quoted = fieldQuoted = true;
    } else if (c == sep) {
      endField();
    } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
      // Takes CR LF as one break, which would otherwise add an empty row after each record.
      if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n')) ++i;
      endRow();
    } else {
      field += c;
    }
    if (cells > kMaxCells) {
      sheet.rows.clear();
      sheet.error = ReasonTooManyCells();
      return sheet;
    }
  }
  // A quote left open at the end keeps what followed it, as spreadsheet programs do.
  if (!field.isEmpty() || !row.isEmpty() || fieldQuoted) endRow();
  TrimSheet(sheet.rows);
  if (sheet.rows.isEmpty()) sheet.error = ReasonNoRows();
  return sheet;
}

// Content decides before the name does: a zip signature goes to ReadXlsx even under a .csv name.
// The extension matters only for an .xlsx lacking that signature, which is refused instead of
// being read as text.
ImportSheet ReadImportFile(const QString& path) {
  ImportSheet sheet;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    sheet.error = ReasonCannotOpen();
    return sheet;
  }
  if (file.size() > kMaxFileBytes) {
    sheet.error = ReasonTooLarge();
    return sheet;
  }
  // peek() leaves the position at the start, so readAll() below still returns these bytes.
  const QByteArray head = file.peek(8);
  if (head.startsWith("PK\x03\x04")) {
    file.close();
    return ReadXlsx(path);
  }
  // A compound document: an .xls, or an .xlsx protected by a password.
  if (head.startsWith("\xD0\xCF\x11\xE0")) {
    sheet.error = ReasonOldExcel();
    return sheet;
  }
  if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) {
    sheet.error = ReasonNotXlsx();
    return sheet;
  }
  const QByteArray bytes = file.readAll();
  // Checked again on what was actually read, as the file may have grown since its size was taken.
  if (bytes.size() > kMaxFileBytes) {
    sheet.error = ReasonTooLarge();
    return sheet;
  }
  return ParseCsv(bytes);
}

// ---- columns ----

namespace {

// The order is the export's column order, and the fixed indexes 1 to 4 in GuessColumns depend on
// it.
const char* const kOwnHeader[] = {"序号", "装修内容", "材料/型号/说明", "单价", "数量"};

// Any position outside the jagged grid reads as empty. An unmapped field, whose column is
// negative, therefore looks the same as a blank cell.
QString Cell(const QList<QStringList>& rows, int row, int column) {
  if (row < 0 || row >= rows.size() || column < 0 || column >= rows[row].size()) return {};
  return rows[row][column];
}

// Our export's header, with the unit column or from before it had one.
bool IsOwnHeader(const QStringList& row) {
  // A match requires text in the sixth cell in both layouts, so GuessColumns may index that cell
  // of a matching row directly.
  for (int c = 0; c < 5; ++c) {
    if (c >= row.size() || row[c].trimmed() != QString::fromUtf8(kOwnHeader[c])) return false;
  }
  // Columns after the total (an actual amount, a note) leave the mapping as it is.
  auto at = [&row](int c) { return c < row.size() ? row[c].trimmed() : QString(); };
  return (at(5) == QStringLiteral("单位") && at(6) == QStringLiteral("总计")) || at(5) == QStringLiteral("总计");
}

// What a header cell names: "单价(元)" is the price, "项目名称" the material, "总价" nothing.
int FieldOfHeader(const QString& cell) {
  QString t = cell.trimmed();
  // Removes a bracketed group only at the end of the header, where units and remarks stand.
  t.remove(QRegularExpression(QStringLiteral("[((][^))]*[))]\\s*$")));
  t = t.trimmed();
  if (t.isEmpty()) return -1;
  // Exact names of every field are tried first, then the total words, then parts of names. In the
  // last pass the table order decides: "材料单价" contains both a material and a price word and
  // becomes the price because Price is listed earlier.
  struct Names {
    ImportField field;
    QStringList exact;
    QStringList parts;
  };
  static const std::vector<Names> names = {
      {ImportField::Unit, {QStringLiteral("单位")}, {QStringLiteral("单位")}},
      {ImportField::Price,
       {QStringLiteral("单价"), QStringLiteral("价格"), QStringLiteral("报价")},
       {QStringLiteral("单价"), QStringLiteral("价格"), QStringLiteral("报价")}},
      {ImportField::Quantity,
       {QStringLiteral("数量"), QStringLiteral("工程量")},
       {QStringLiteral("数量"), QStringLiteral("工程量")}},
      {ImportField::Category,
       {QStringLiteral("装修内容"), QStringLiteral("类别"), QStringLiteral("项目"), QStringLiteral("分类"),
        QStringLiteral("工程项目"), QStringLiteral("施工项目")},
       {QStringLiteral("装修内容"), QStringLiteral("类别")}},
      {ImportField::Material,
       {QStringLiteral("材料/型号/说明"), QStringLiteral("材料"), QStringLiteral("名称"), QStringLiteral("型号"),
        QStringLiteral("说明"), QStringLiteral("品名"), QStringLiteral("规格")},
       {QStringLiteral("材料"), QStringLiteral("名称"), QStringLiteral("型号"), QStringLiteral("说明"),
        QStringLiteral("品名"), QStringLiteral("规格")}},
  };
  for (const Names& n : names) {
    if (n.exact.contains(t)) return static_cast<int>(n.field);
  }
  // Amounts and totals are no prices, whatever else their header says.
  static const QStringList totals = {QStringLiteral("总"), QStringLiteral("合计"), QStringLiteral("金额"),
                                     QStringLiteral("小计"), QStringLiteral("合价")};
  for (const QString& word : totals) {
    if (t.contains(word)) return -1;
  }
  for (const Names& n : names) {
    for (const QString& part : n.parts) {
      if (t.contains(part)) return static_cast<int>(n.field);
    }
  }
  // Tested last because the word also appears in material headers: "项目名称" has already matched
  // "名称", while "项目内容" gets here and becomes the category.
  if (t.contains(QStringLiteral("项目"))) return static_cast<int>(ImportField::Category);
  return -1;
}

// Without a header: text columns hold the work and the material (a column of
// short words the unit), number columns the price and then the quantity.
void GuessFromContent(const QList<QStringList>& rows, ImportColumns& columns) {
  // Goes left to right over at most 20 rows, giving each column to the first suitable field still
  // free. Columns holding "水电", "PVC管线", 35, 12 and "米" become category, material, price, quantity
  // and unit.
  int width = 0;
  const int sample = std::min<int>(rows.size(), 20);
  for (int r = 0; r < sample; ++r) width = std::max<int>(width, rows[r].size());
  for (int c = 0; c < width; ++c) {
    int numbers = 0, texts = 0, longest = 0;
    for (int r = 0; r < sample; ++r) {
      const QString cell = Cell(rows, r, c).trimmed();
      if (cell.isEmpty()) continue;
      double value = 0;
      if (ReadImportNumber(cell, value)) {
        ++numbers;
      } else {
        ++texts;
        longest = std::max<int>(longest, cell.size());
      }
    }
    if (numbers == 0 && texts == 0) continue;
    auto take = [&columns, c](ImportField f) {
      if (columns[f] >= 0) return false;
      columns[f] = c;
      return true;
    };
    // A tie between numbers and texts counts as a text column. Once price and quantity are both
    // taken, further number columns are ignored.
    if (numbers > texts) {
      if (!take(ImportField::Price)) take(ImportField::Quantity);
    } else if (longest <= 3 && columns[ImportField::Category] >= 0) {
      if (!take(ImportField::Unit)) take(ImportField::Material);
    } else if (!take(ImportField::Category)) {
      take(ImportField::Material);
    }
  }
}

// Below our export's items come the total and the fee lines: a label and an
// amount at the right. Every item has its number in the first column.
bool IsOwnSummaryLine(const QStringList& row) {
  // value() gives an empty string past the end of the row, so short and empty rows match as well.
  for (int c = 0; c < 4; ++c) {
    if (!IsBlank(row.value(c))) return false;
  }
  return true;
}

// One line of a plan file: no TAB or line break may stay in a field.
QString FlattenBreaks(QString text) {
  // The pair is replaced first so that it becomes one space and not two.
  text.replace(QLatin1String("\r\n"), QLatin1String(" "));
  for (QChar& c : text) {
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t')) c = QLatin1Char(' ');
  }
  return text;
}

// A price list's own total line would come in as an item of that name.
bool IsSumLabel(const QString& text) {
  // Spaces and colons are dropped before comparing, so "合 计:" matches. The whole text must equal a
  // label; an item that merely contains the word is kept.
  static const QRegularExpression spaces(QStringLiteral("[\\s:：]"));
  QString t = text;
  t.remove(spaces);
  static const QStringList labels = {QStringLiteral("合计"), QStringLiteral("总计"), QStringLiteral("小计"),
                                     QStringLiteral("共计"), QStringLiteral("总价")};
  return labels.contains(t);
}

// A character GBK lacks does not survive the round trip, so the texts differ.
bool FitsGbk(const QString& text) { return Gbk::ToQString(Gbk::FromQString(text)) == text; }

}  // namespace

// Tries three ways in order of certainty: our export's exact header, then a header recognised by
// its words, then the cell contents.
ImportColumns GuessColumns(const QList<QStringList>& rows) {
  ImportColumns columns;
  const int scan = std::min<int>(rows.size(), 30);
  for (int r = 0; r < scan; ++r) {
    if (!IsOwnHeader(rows[r])) continue;
    columns.ownExport = true;
    columns.headerRow = r;
    columns.firstDataRow = r + 1;
    columns[ImportField::Category] = 1;
    columns[ImportField::Material] = 2;
    columns[ImportField::Price] = 3;
    columns[ImportField::Quantity] = 4;
    if (rows[r][5].trimmed() == QStringLiteral("单位")) columns[ImportField::Unit] = 5;
    return columns;
  }
  // The header is the row among the first twenty that names the most fields (two at least).
  int best = 1;
  for (int r = 0; r < std::min<int>(rows.size(), 20); ++r) {
    ImportColumns found;
    int named = 0;
    for (int c = 0; c < rows[r].size(); ++c) {
      const int f = FieldOfHeader(rows[r][c]);
      // When two cells of a row name the same field, the leftmost keeps it and the other does not
      // add to the count.
      if (f < 0 || found.column[f] >= 0) continue;
      found.column[f] = c;
      ++named;
    }
    // Strictly more, so the topmost of equally good rows wins, and starting `best` at 1 is what
    // demands two named fields.
    if (named > best) {
      best = named;
      columns = found;
      columns.headerRow = r;
      columns.firstDataRow = r + 1;
    }
  }
  if (columns.headerRow < 0) GuessFromContent(rows, columns);
  return columns;
}

bool ReadImportNumber(const QString& text, double& value) {
  QString t = NormaliseNumberInput(text).trimmed();
  t.replace(QChar(0xFF0C), QLatin1Char(','));  // full-width comma between thousands
  if (t.startsWith(QChar(0x00A5)) || t.startsWith(QChar(0xFFE5))) t = t.mid(1).trimmed();
  // `plain` admits no commas, and `grouped` only full groups of three: "1,234.5" reads as 1234.5,
  // while "12,34" fits neither and is refused. Hex, "inf" and "nan" are kept out too.
  static const QRegularExpression plain(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
  static const QRegularExpression grouped(QStringLiteral("^[+-]?\\d{1,3}(,\\d{3})+(\\.\\d*)?$"));
  if (grouped.match(t).hasMatch()) {
    t.remove(QLatin1Char(','));
  } else if (!plain.match(t).hasMatch()) {
    return false;
  }
  bool ok = false;
  const double v = t.toDouble(&ok);
  // A text like "1e999" passes the pattern but is too large for a double. `value` is written only
  // on success, so callers keep their default after a failure.
  if (!ok || !std::isfinite(v)) return false;
  value = v + 0.0;
  return true;
}

// Each non-blank row ends up as an item, a problem, or both when it was imported with replaced
// characters. Without a category or material column the result is empty, with no problems listed.
ImportOutcome BuildImportItems(const QList<QStringList>& rows, const ImportColumns& columns) {
  ImportOutcome out;
  const int count = static_cast<int>(rows.size());
  // Summary lines are cut from the bottom upwards and only until the first row that is not one, so
  // a row of that shape between items is left to the loop below.
  int end = count;
  if (columns.ownExport) {
    while (end > columns.firstDataRow && IsOwnSummaryLine(rows[end - 1])) --end;
  }
  // Totals come from the plan's own rule, so an imported line adds up as a typed one.
  CPlan scratch;
  // A single slot, reused for each row, gives RecalcItemTotal an item to work on at index 0.
  scratch.items.resize(1);
  const bool canImport = columns[ImportField::Category] >= 0 || columns[ImportField::Material] >= 0;
  for (int r = std::max(0, columns.firstDataRow); r < end && canImport; ++r) {
    QString texts[kImportFieldCount];
    bool any = false;
    for (int f = 0; f < kImportFieldCount; ++f) {
      texts[f] = Cell(rows, r, columns.column[f]);
      // Our own export keeps the spaces in its texts so that they come back as they were; other
      // files are trimmed. Price and quantity are trimmed in both cases, so that a cell of spaces
      // counts as blank.
      if (!columns.ownExport || f == static_cast<int>(ImportField::Price) ||
          f == static_cast<int>(ImportField::Quantity)) {
        texts[f] = texts[f].trimmed();
      }
      any = any || !IsBlank(texts[f]);
    }
    if (!any) continue;
    const QString& category = texts[static_cast<int>(ImportField::Category)];
    const QString& material = texts[static_cast<int>(ImportField::Material)];
    const QString& unit = texts[static_cast<int>(ImportField::Unit)];
    const QString& priceText = texts[static_cast<int>(ImportField::Price)];
    const QString& quantityText = texts[static_cast<int>(ImportField::Quantity)];
    QStringList reasons;
    if (IsBlank(category) && IsBlank(material)) {
      reasons << QStringLiteral("没有装修内容和材料");
    } else if (!columns.ownExport && (IsSumLabel(category) || IsSumLabel(material))) {
      reasons << QStringLiteral("是合计行");
    }
    // A blank price counts as 0 and a blank quantity as 1, as in a plan file.
    double price = 0, quantity = 1;
    if (!priceText.isEmpty() && !ReadImportNumber(priceText, price)) {
      reasons << QStringLiteral("单价「%1」不是数字").arg(FlattenBreaks(priceText));
    }
    if (!quantityText.isEmpty() && !ReadImportNumber(quantityText, quantity)) {
      reasons << QStringLiteral("数量「%1」不是数字").arg(FlattenBreaks(quantityText));
    }
    if (!reasons.isEmpty()) {
      // The final flag is false for a row left out and true for one that was imported with changed
      // characters. All reasons for a row are joined into one problem.
      out.problems.push_back({r, reasons.join(QStringLiteral(",")) + QStringLiteral(",未导入"), false});
      continue;
    }
    PlanItem& item = scratch.items[0];
    // The slot was moved from by the previous row, so it must be reset; this also clears that
    // row's unit.
    item = PlanItem();
    const QString flatCategory = FlattenBreaks(category);
    const QString flatMaterial = FlattenBreaks(material);
    const QString flatUnit = FlattenBreaks(unit).trimmed();
    item.category = Gbk::FromQString(flatCategory);
    item.material = Gbk::FromQString(flatMaterial);
    item.unitPrice = FormatFixed(price);
    item.quantity = FormatFixed(quantity);
    if (!flatUnit.isEmpty()) SetItemExtra(item, "unit", Gbk::FromQString(flatUnit));
    // Needs price and quantity in place, and must run before the item is moved out of the scratch
    // plan.
    scratch.RecalcItemTotal(0);
    for (const QString* t : {&flatCategory, &flatMaterial, &flatUnit}) {
      if (!FitsGbk(*t)) {
        out.problems.push_back({r, QStringLiteral("「%1」中有无法保存的字符,已存为 ?").arg(*t), true});
        // One notice per row is enough, even when several of its fields lose characters.
        break;
      }
    }
    out.items.push_back(std::move(item));
    // Kept in step with `items`: the entry at the same index gives the grid row an item came from.
    out.itemRows.push_back(r);
  }
  return out;
}

// Adds at the end, so the indexes of existing items hold. Returns 1 only when SavePlan reported
// success; 0 stands for an empty list, where the plan is not touched, as well as for a save that
// did not succeed.
int AppendImportedItems(CPlan& plan, const std::vector<PlanItem>& items) {
  if (items.empty()) return 0;
  plan.items.reserve(plan.items.size() + items.size());
  for (const PlanItem& item : items) {
    plan.items.push_back(item);
    // The guide text is looked up in this plan's own table, as BuildImportItems sets none; a plan
    // without a table gets an empty guide.
    plan.items.back().guide = plan.guideTable ? plan.guideTable->LookupGuide(item.category, "readme") : std::string();
  }
  plan.SetModified(0);
  if (plan.SavePlan() == 0) return 0;
  plan.SetModified(1);
  return 1;
}

}  // namespace domivex
