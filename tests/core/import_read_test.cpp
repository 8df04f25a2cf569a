// Reading spreadsheets for import: workbooks as other programs write them,
// CSV in the encodings spreadsheet programs save, .xls, and hostile files that
// must end in a clear message in bounded memory and time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/import_test_util.h"
#include "core/test_util.h"
#include "import/ImportSheet.h"
#include "import/ImportTexts.h"

using namespace domivex;
using testutil::Dense;
using testutil::Entries;
using testutil::SheetPart;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Packs the entries into a zip under the given name and reads it back. The check is an EXPECT
// because a function that returns a value cannot use ASSERT; if the writing fails, the test goes
// on and shows the reader's own error too.
ImportBook ReadEntries(const testutil::TempDir& dir, const std::string& name, const Entries& entries, bool stored = false) {
  EXPECT_TRUE(testutil::WriteZip(dir / name, entries, stored));
  return ReadImportFile(dir / name);
}

// Tab, CR and LF are allowed, as cells may hold them. The bytes are taken as unsigned so that
// UTF-8 bytes of 0x80 and above are not mistaken for controls. DEL is not covered, so a test that
// cares about it compares the whole text.
bool HasControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return true;
  }
  return false;
}

}  // namespace

TEST(ImportRead, WorkbookPartsAsOtherProgramsWriteThem) {
  // The first worksheet in tab order (a chart sheet skipped) named through absolute
  // and relative targets; rich text with a phonetic guide, escaped characters,
  // inline strings, formulas' cached results, errors, booleans, cells and rows
  // without references, and gaps.
  testutil::TempDir dir;
  // The namespaces of the three kinds of part. The last one is also the start of the relationship
  // types, which tell a worksheet from a chart sheet and from the shared strings.
  const std::string rel = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // The workbook lists its tabs by relationship id, and only the relationships give the part
  // behind each. Names mislead on purpose: the first worksheet is sheet9.xml, the strings are in
  // strings.xml, and sheet1.xml, holding 999, comes second.
  const Entries entries = {
      {"_rels/.rels", "<Relationships xmlns=\"" + rel + "\"><Relationship Id=\"rId1\" Type=\"" + r +
                          "/officeDocument\" Target=\"/xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<!-- written by hand -->"
                          "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + r +
                              "\"><sheets><sheet name=\"图\" sheetId=\"5\" r:id=\"rId5\"/>"
                              "<sheet name=\"报价\" sheetId=\"3\" r:id=\"rId7\"/>"
                              "<sheet name=\"旧\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"" + rel + "\"><Relationship Id=\"rId1\" Type=\"" + r +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId5\" Type=\"" + r +
           "/chartsheet\" Target=\"chartsheets/sheet1.xml\"/><Relationship Id=\"rId7\" Type=\"" + r +
           "/worksheet\" Target=\"/xl/worksheets/sheet9.xml\"/><Relationship Id=\"rId9\" Type=\"" + r +
           "/sharedStrings\" Target=\"./strings.xml\"/></Relationships>"},
      {"xl/strings.xml", "<sst xmlns=\"" + main +
                             "\"><si><r><t>水电</t></r><r><rPr><b/></rPr><t>改造</t></r><rPh sb=\"0\" eb=\"2\">"
                             "<t>すいでん</t></rPh></si><si><t>第一行_x000D_第二行</t></si>"
                             "<si><t>&lt;材料&gt; &amp; 说明 &#x4E00;&#20108;</t></si><si><t><![CDATA[a<b]]></t></si></sst>"},
      {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + main +
                                       "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>999</v></c></row></sheetData>"
                                       "</worksheet>"},
      {"xl/worksheets/sheet9.xml",
       "<x:worksheet xmlns:x=\"" + main +
           "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>"
           "<x:c r=\"C1\" t=\"inlineStr\"><x:is><x:t>内联</x:t></x:is></x:c><x:c r=\"D1\"><x:v>1.5E-2</x:v></x:c>"
           "<x:c r=\"E1\" t=\"str\"><x:f>A1&amp;\"x\"</x:f><x:v>公式结果</x:v></x:c>"
           "<x:c r=\"F1\" t=\"e\"><x:f>1/0</x:f><x:v>#DIV/0!</x:v></x:c><x:c r=\"G1\" t=\"b\"><x:v>1</x:v></x:c>"
           "<x:c r=\"H1\" s=\"3\"/></x:row>"
           "<x:row r=\"3\"><x:c t=\"s\"><x:v>1</x:v></x:c><x:c t=\"s\"><x:v>2</x:v></x:c><x:c><x:v>100</x:v></x:c>"
           "<x:c t=\"s\"><x:v>3</x:v></x:c></x:row><x:row><x:c r=\"B4\"><x:f>SUM(1,2)</x:f><x:v>3</x:v></x:c>"
           "<x:c r=\"C4\"><x:v>25.0</x:v></x:c></x:row></x:sheetData></x:worksheet>"},
  };
  const ImportBook book = ReadEntries(dir, "other.xlsx", entries);
  ASSERT_EQ(book.error, "");
  // Three tabs are listed but two sheets come back, because the chart sheet has no cells to
  // import.
  ASSERT_EQ(book.sheets.size(), 2u);
  EXPECT_EQ(book.sheets[0]->name, "报价");
  EXPECT_EQ(book.sheets[1]->name, "旧");
  // The phonetic guide is left out of the rich text. 1.5E-2 and 25.0 come out as plain numbers. H1
  // has a style but no value and makes no cell. Row 2 is missing and stays as an empty row; cells
  // without references follow on from column A, and the row without a number follows row 3.
  const Rows want = {
      {"水电改造", "", "内联", "0.015", "公式结果", "#DIV/0!", "TRUE"},
      {},
      {"第一行\r第二行", "<材料> & 说明 一二", "100", "a<b"},
      {"", "3", "25"},
  };
  EXPECT_EQ(Dense(*book.sheets[0]), want);
}

// Each case must end with its own message and with no sheets. The entity cases are refused at the
// DOCTYPE, so nothing is ever expanded.
TEST(ImportRead, HostileWorkbooksEndInAClearMessage) {
  testutil::TempDir dir;
  // One entity of 4,000 characters used 100,000 times: 400 M characters if expanded.
  std::string uses;
  for (int i = 0; i < 100'000; ++i) uses += "&e;";
  const std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY e \"" + std::string(4000, 'A') + "\">]>";
  // Ten characters, ten times, ten times again: only 1,000 when expanded. It has to be refused for
  // its DOCTYPE, as no limit on size would be reached.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE sst [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>";
  std::string nested;
  // None of these tags is closed, so the part is malformed as well. The expected message is the
  // one about depth, which means the nesting limit must act before the parser gets to the end.
  for (int i = 0; i < 20'000; ++i) nested += "<a>";
  std::string manyRows;
  struct Case {
    const char* name;
    Entries entries;
    const char* reason;
  };
  // The last member of SheetPart replaces the whole sheet part, which makes room for a DOCTYPE
  // before the root element.
  Entries entityInSheet = testutil::Workbook({SheetPart{"S", "", "", dtd + "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + uses + "</t></is></c></row></sheetData></worksheet>"}});
  Entries laughsInStrings = testutil::Workbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "<si><t>x</t></si>");
  // The entries are bound by reference, so the assignment changes the package itself. Starting
  // from a valid workbook leaves the replaced part as the only thing wrong with it.
  for (auto& [name, data] : laughsInStrings) {
    if (name == "xl/sharedStrings.xml") data = laughs + "<sst><si><t>&c;</t></si></sst>";
  }
  // A DOCTYPE without entities is refused too: no workbook part has one.
  Entries plainDoctype = testutil::Workbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  for (auto& [name, data] : plainDoctype) {
    if (name == "xl/workbook.xml") data = "<!DOCTYPE workbook>" + data;
  }
  // XML predefines only five entities and nbsp is not one of them. With no DOCTYPE to declare it,
  // the sheet is simply malformed, hence another message than in the cases above.
  Entries undefinedEntity = testutil::Workbook("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&nbsp;</t></is></c></row>");
  const Case cases[] = {
      {"entity.xlsx", entityInSheet, importtext::kDoctype},
      {"laughs.xlsx", laughsInStrings, importtext::kDoctype},
      {"doctype.xlsx", plainDoctype, importtext::kDoctype},
      {"undefined.xlsx", undefinedEntity, importtext::kBrokenSheet},
      {"nested.xlsx", testutil::Workbook("<row r=\"1\"><c r=\"A1\"><v>" + nested + "</v></c></row>"), importtext::kTooDeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImportBook book = ReadEntries(dir, c.name, c.entries);
    EXPECT_EQ(book.error, c.reason);
    EXPECT_TRUE(book.sheets.empty());
  }
}

TEST(ImportRead, OnlyCellsThatExistCount) {
  // A cell at XFD on each of 400 rows, and rows far down: few cells, read as
  // they are (the sheet's span alone once made them "too large").
  testutil::TempDir dir;
  std::string wide;
  // XFD is the last column of the format, index 16383.
  for (int r = 1; r <= 400; ++r) wide += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
  wide += "<row r=\"1048576\"><c r=\"A1048576\"><v>2</v></c></row>";
  const ImportBook book = ReadEntries(dir, "wide.xlsx", testutil::Workbook(wide));
  ASSERT_EQ(book.error, "");
  const CImportSheet& sheet = *book.sheets[0];
  // 400 cells and the one at the bottom. A full grid over the same span would be 1,048,576 ×
  // 16,384, about 17 thousand million cells, so storage and limit must go by the cells present.
  EXPECT_EQ(sheet.CellCount(), 401);
  EXPECT_EQ(sheet.Text(399, 16383), "1");
  EXPECT_EQ(sheet.Text(1048575, 0), "2");
  // RowEnd is one past the last row that holds a cell, here the index 1048575 plus one.
  EXPECT_EQ(sheet.RowEnd(), 1048576);

  // Past the cap the read stops there, whatever follows.
  std::string many;
  // The division rounds down, so two more rows of 16 put the count 17 to 32 cells over the cap,
  // whatever its value is.
  const int rows = static_cast<int>(kImportMaxCells / 16) + 2;
  many.reserve(static_cast<size_t>(rows) * 300);
  for (int r = 1; r <= rows; ++r) {
    // Neither rows nor cells carry references, so their positions are counted as they come.
    many += "<row>";
    for (int c = 0; c < 16; ++c) many += "<c><v>1</v></c>";
    many += "</row>";
  }
  const ImportBook big = ReadEntries(dir, "many.xlsx", testutil::Workbook(many));
  EXPECT_EQ(big.error, importtext::kTooManyCells);
}

TEST(ImportRead, LongTextsAndSpacesAreCutNotHeld) {
  // 20 MB of spaces between the elements and inside a cell, and 2 M empty shared strings.
  testutil::TempDir dir;
  const std::string spaces(20 << 20, ' ');
  std::string strings;
  // Empty strings still take a number each. The cell B1 asks for index 2000000, which is 最后 only
  // if all two million before it were counted.
  for (int i = 0; i < 2'000'000; ++i) strings += "<si/>";
  strings += "<si><t>最后</t></si>";
  const ImportBook book = ReadEntries(
      dir, "spaces.xlsx",
      testutil::Workbook("<row r=\"1\">" + spaces + "<c r=\"A1\" t=\"inlineStr\"><is><t>甲" + spaces +
                             "</t></is></c><c r=\"B1\" t=\"s\"><v>2000000</v></c></row>",
                         strings));
  ASSERT_EQ(book.error, "");
  const ImportCell* a1 = book.sheets[0]->Find(0, 0);
  ASSERT_NE(a1, nullptr);
  EXPECT_TRUE(a1->cut);
  // The limit counts characters, not bytes: 甲 and then spaces up to the cap make one character of
  // three bytes and the rest of one byte each, so the size is the cap plus 2.
  EXPECT_EQ(a1->Text().size(), static_cast<size_t>(kImportMaxCellChars) + 2);  // 甲 is three bytes, one character
  EXPECT_EQ(book.sheets[0]->Text(0, 1), "最后");
}

// Controls can arrive as _xHHHH_ escapes, as numeric references or as raw bytes. They are dropped
// one by one and the text around them is kept; the line feed written as _x000A_ stays, because a
// cell may hold one.
TEST(ImportRead, ControlCharactersNeverComeThrough) {
  testutil::TempDir dir;
  const ImportBook book = ReadEntries(
      dir, "controls.xlsx",
      testutil::Workbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>乙_x0001_丙&#1;&#x1B;</t></is></c>"
                         "<c r=\"C1\" t=\"str\"><f>A1</f><v>x_x0000_y</v></c></row>",
                         "<si><t>水_x0000_电_x0007__x000A_改造</t></si>"));
  ASSERT_EQ(book.error, "");
  const Rows want = {{"水电\n改造", "乙丙", "xy"}};
  EXPECT_EQ(Dense(*book.sheets[0]), want);

  static const char kControls[] = "类别,材料\r\n水电\x01,PPR\x1B管\x7F\r\n墙面,漆\0\r\n";
  // The length is passed explicitly so that the NUL near the end, and the line end after it,
  // belong to the data.
  const ImportBook csv = ParseCsv(std::string(kControls, sizeof kControls - 1));
  ASSERT_EQ(csv.error, "");
  for (const auto& row : Dense(*csv.sheets[0])) {
    for (const std::string& cell : row) EXPECT_FALSE(HasControl(cell)) << cell;
  }
  // Both the escape character and DEL are gone. HasControl does not look for DEL, so this
  // comparison is what checks it.
  EXPECT_EQ(csv.sheets[0]->Text(1, 1), "PPR管");
}

TEST(ImportRead, CsvEncodingsAndQuoting) {
  // Writes the byte order mark FF FE and then each unit with its low byte first, which is
  // little-endian UTF-16.
  auto utf16 = [](const std::u16string& text) {
    std::string bytes("\xFF\xFE", 2);
    for (char16_t c : text) bytes += static_cast<char>(c & 0xFF), bytes += static_cast<char>(c >> 8);
    return bytes;
  };
  using testutil::G;
  struct Case {
    const char* name;
    std::string data;
    Rows rows;
    const char* encoding;
  };
  // A quote opens a quoted field only at the field's start, and a doubled quote inside one stands
  // for a single quote. The sep= line sets the separator and is no row, so with a semicolon "1,5"
  // stays one field. Blank lines in the middle keep their place so that row numbers still match
  // the file, while those at the end are dropped.
  const std::vector<Case> cases = {
      {"UTF-8 with BOM, CR LF", "\xEF\xBB\xBF装修内容,单价\r\n水电,25\r\n", {{"装修内容", "单价"}, {"水电", "25"}}, "UTF-8"},
      {"UTF-8: commas, quotes and a line break in quotes, LF", "类别,材料\n墙面,\"立邦, \"\"净味\"\"\n5L\"\n",
       {{"类别", "材料"}, {"墙面", "立邦, \"净味\"\n5L"}}, "UTF-8"},
      {"GBK", G("类别,单价\r\n地面,12.5\r\n瓷砖,\"多\"\"彩\"\"\"\r\n"), {{"类别", "单价"}, {"地面", "12.5"}, {"瓷砖", "多\"彩\""}}, "GBK"},
      {"GBK with TABs, commas inside fields", G("类别\t材料\t单价\r\n吊顶\t石膏板,轻钢龙骨\t85\r\n"),
       {{"类别", "材料", "单价"}, {"吊顶", "石膏板,轻钢龙骨", "85"}}, "GBK"},
      {"UTF-16 with BOM and TABs (Excel's Unicode text)", utf16(u"类别\t单价\r\n墙面\t35\r\n"), {{"类别", "单价"}, {"墙面", "35"}}, "UTF-16"},
      {"Excel's separator line", "sep=;\n类别;单价\n墙面;1,5\n", {{"类别", "单价"}, {"墙面", "1,5"}}, "UTF-8"},
      {"blank lines kept as rows", "a,b,,\n\n,,\nc\n\n\n", {{"a", "b"}, {}, {}, {"c"}}, "UTF-8"},
      {"a quote inside a field is a character", "5\"门,x\r", {{"5\"门", "x"}}, "UTF-8"},
      {"a quoted field at the very end", "a,\"b\"", {{"a", "b"}}, "UTF-8"},
      {"old Mac line ends", "a,b\rc,d", {{"a", "b"}, {"c", "d"}}, "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImportBook book = ParseCsv(c.data);
    ASSERT_EQ(book.error, "");
    EXPECT_EQ(book.encoding, c.encoding);
    EXPECT_EQ(Dense(*book.sheets[0]), c.rows);
    // −1 means that no quote was left open. Stray quotes inside a field and a quoted field ending
    // with the file must not be reported as one.
    EXPECT_EQ(book.sheets[0]->unclosedQuoteRow, -1);
    EXPECT_TRUE(book.sheets[0]->notes.empty());
  }
}

// An open quote would normally swallow the rest of the file into one cell. The reader has to
// notice this, name the place, and still deliver the later rows.
TEST(ImportRead, UnclosedQuoteIsReportedWithItsLine) {
  // Ten rows; the quote opened on line 4 never closes.
  std::string csv = "类别,材料,单价\n";
  for (int i = 1; i <= 10; ++i) {
    csv += "水电,电线" + std::to_string(i) + (i == 3 ? ",\"12\n" : ",12\n");
  }
  const ImportBook book = ParseCsv(csv);
  ASSERT_EQ(book.error, "");
  const CImportSheet& sheet = *book.sheets[0];
  // The row counts from 0 with the header as row 0, the line from 1 as an editor shows it. No
  // field spans lines here, so they differ by exactly one.
  EXPECT_EQ(sheet.unclosedQuoteRow, 3);
  EXPECT_EQ(sheet.unclosedQuoteLine, 4);
  ASSERT_EQ(sheet.notes.size(), 1u);
  EXPECT_EQ(sheet.notes[0].line, 4);
  // The rows after it were read with the quote as a character, each on its own.
  EXPECT_EQ(sheet.RowEnd(), 11);
  EXPECT_EQ(sheet.Text(3, 2), "\"12");
  EXPECT_EQ(sheet.Text(10, 1), "电线10");
}

// The encoding must be chosen on the text as a whole: one damaged byte costs one character and a
// note, where switching to GBK would garble each Chinese cell.
TEST(ImportRead, OneBadByteDoesNotTurnUtf8IntoGbk) {
  std::string csv = "类别,材料\n";
  for (int i = 0; i < 50; ++i) csv += "水电改造,电线\n";
  csv += "墙面,漆\xFF\n";  // one byte that is no UTF-8
  const ImportBook book = ParseCsv(csv);
  ASSERT_EQ(book.error, "");
  EXPECT_EQ(book.encoding, "UTF-8");
  EXPECT_EQ(book.sheets[0]->Text(1, 0), "水电改造");
  EXPECT_EQ(book.sheets[0]->Text(51, 1), "漆\xEF\xBF\xBD");
  ASSERT_EQ(book.sheets[0]->notes.size(), 1u);
  EXPECT_EQ(book.sheets[0]->notes[0].line, 52);

  // GBK with one broken line reads as GBK, the line named.
  std::string gbk = testutil::G("类别,材料\n");
  for (int i = 0; i < 50; ++i) gbk += testutil::G("水电改造,电线\n");
  gbk += "\x80\x80\n";
  const ImportBook other = ParseCsv(gbk);
  EXPECT_EQ(other.encoding, "GBK");
  EXPECT_EQ(other.sheets[0]->Text(1, 0), "水电改造");
  ASSERT_EQ(other.sheets[0]->notes.size(), 1u);
  EXPECT_EQ(other.sheets[0]->notes[0].line, 52);
}

TEST(ImportRead, BrokenFilesSayWhy) {
  testutil::TempDir dir;
  const std::string crcPath = dir / "crc.xlsx";
  // Stored without compression, so the cell's XML stands readable in the archive and can be
  // changed in place.
  ASSERT_TRUE(testutil::WriteZip(crcPath, testutil::Workbook("<row r=\"1\"><c r=\"A1\"><v>25</v></c></row>"), true));
  std::string crc = testutil::ReadBytes(crcPath);
  const size_t at = crc.find("<v>25</v>");
  ASSERT_NE(at, std::string::npos);
  // The offset skips the three characters of the opening tag, so 25 turns into 95. The length
  // stays the same and the XML stays valid; only the zip checksum can tell that the value is
  // wrong.
  crc[at + 3] = '9';
  testutil::WriteBytes(crcPath, crc);
  // The first row is complete and the second breaks off. The file is refused as a whole, with no
  // sheet made from the good row.
  ASSERT_TRUE(testutil::WriteZip(dir / "xml.xlsx", testutil::Workbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
                                                                      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v>",
                                                                      "<si><t>水电</t></si>")));
  // The cell asks for shared string 7 of a table with one entry. This file is also the source of
  // cut.xlsx, so it has to be written first.
  ASSERT_TRUE(testutil::WriteZip(dir / "index.xlsx", testutil::Workbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>", "<si><t>水电</t></si>")));
  ASSERT_TRUE(testutil::WriteZip(dir / "readme.xlsx", {{"readme.txt", "hello"}}));
  ASSERT_TRUE(testutil::WriteZip(dir / "ods.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", "<x/>"}}));
  // A zip keeps its directory at the end, so the first 200 bytes still begin like an archive but
  // cannot be opened as one.
  testutil::WriteBytes(dir / "cut.xlsx", testutil::ReadBytes(dir / "index.xlsx").substr(0, 200));
  // The signature of a compound document followed by zeros. The name says .xlsx, but the content
  // sends it to the .xls reader, whose message is expected.
  testutil::WriteBytes(dir / "encrypted.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  testutil::WriteBytes(dir / "empty.csv", "");
  // Separators, spaces and line ends only: no cell has any text, so this counts as having no rows,
  // just like the empty file.
  testutil::WriteBytes(dir / "blank.csv", ",,\r\n\r\n , \r\n");
  // The length is given because of the NUL. Three of the seven bytes are controls, and this is
  // refused as not being text, while the CSV with a few stray controls among its text is read.
  testutil::WriteBytes(dir / "binary.csv", std::string("ab\0cd\x01\x02", 7));
  struct Case {
    const char* file;
    const char* reason;
  };
  // The last name, missing.csv, is never written, which gives the case of a file that cannot be
  // opened.
  const Case cases[] = {
      {"crc.xlsx", importtext::kBrokenSheet},      {"xml.xlsx", importtext::kBrokenSheet},
      {"index.xlsx", importtext::kBrokenSheet},    {"readme.xlsx", importtext::kNotXlsx},
      {"ods.ods", importtext::kBrokenSheet},               {"cut.xlsx", importtext::kNotXlsx},
      {"encrypted.xlsx", importtext::kNotXls},     {"empty.csv", importtext::kNoRows},
      {"blank.csv", importtext::kNoRows},          {"binary.csv", importtext::kNotText},
      {"missing.csv", importtext::kCannotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ImportBook book = ReadImportFile(dir / c.file);
    EXPECT_EQ(book.error, c.reason);
    EXPECT_TRUE(book.sheets.empty());
  }
}

TEST(ImportRead, CsvNamedXlsxIsReadAsCsv) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "list.xlsx", "序号,装修内容\r\n1,水电\r\n");
  const ImportBook book = ReadImportFile(dir / "list.xlsx");
  ASSERT_EQ(book.error, "");
  // The format is taken from the content and not from the name, so a list saved under the wrong
  // ending still opens.
  EXPECT_EQ(book.format, "csv");
  EXPECT_EQ(book.sheets[0]->Text(1, 1), "水电");
}

// The flag is set before the reading starts, so the result does not depend on timing. Both formats
// must look at it and report the stop as their error.
TEST(ImportRead, AStopEndsTheReading) {
  testutil::TempDir dir;
  ASSERT_TRUE(testutil::WriteZip(dir / "a.xlsx", testutil::Workbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")));
  testutil::WriteBytes(dir / "a.csv", "a,b\r\n");
  for (const char* name : {"a.xlsx", "a.csv"}) {
    SCOPED_TRACE(name);
    // A new control for each file, so neither the flag nor the progress carries over.
    ImportControl control;
    control.cancel = true;
    const ImportBook book = ReadImportFile(dir / name, &control);
    EXPECT_EQ(book.error, importtext::kCancelled);
  }
  // While reading, the progress moves and reaches the end.
  ImportControl control;
  const ImportBook book = ReadImportFile(dir / "a.csv", &control);
  EXPECT_EQ(book.error, "");
  // The progress counts in thousandths, so 1000 is the end. It must be reached even by a file too
  // small for steps in between.
  EXPECT_EQ(control.permille.load(), 1000);
}

TEST(ImportRead, XlsWorkbooks) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "quote.xls",
                       testutil::MinimalXls({{"报价单",
                                              {{0, 0, "序号"}, {0, 1, "项目名称"}, {0, 2, "单位"}, {0, 3, "工程量"},
                                               {0, 4, "综合单价"}, {1, 0, "1", true}, {1, 1, "墙面乳胶漆"}, {1, 2, "㎡"},
                                               {1, 3, "35.5", true}, {1, 4, "28", true}}},
                                             {"主材清单", {{0, 0, "品名"}, {2, 1, "瓷砖"}}}}));
  const ImportBook book = ReadImportFile(dir / "quote.xls");
  ASSERT_EQ(book.error, "");
  EXPECT_EQ(book.format, "xls");
  ASSERT_EQ(book.sheets.size(), 2u);
  EXPECT_EQ(book.sheets[0]->name, "报价单");
  EXPECT_EQ(book.sheets[1]->name, "主材清单");
  // The cells marked true were written as numbers and the rest as text. Both come back as text,
  // with 28 having no decimals added.
  const Rows want = {{"序号", "项目名称", "单位", "工程量", "综合单价"}, {"1", "墙面乳胶漆", "㎡", "35.5", "28"}};
  EXPECT_EQ(Dense(*book.sheets[0]), want);
  // The second sheet has nothing in row 1, and the cell after the gap keeps its own row and
  // column.
  EXPECT_EQ(book.sheets[1]->Text(2, 1), "瓷砖");
  EXPECT_EQ(book.FirstVisible(), 0);

  // A hidden first sheet, as WPS and Excel keep an old version.
  testutil::WriteBytes(dir / "hidden.xls", testutil::MinimalXls({{"旧报价", {{0, 0, "旧"}}}, {"报价单", {{0, 0, "新"}}}},
                                                                "Workbook", {0}));
  // The last argument of MinimalXls lists the sheets to hide by index, here the first. As with
  // .xlsx, it stays in the book with its flag and FirstVisible passes over it.
  const ImportBook hidden = ReadImportFile(dir / "hidden.xls");
  ASSERT_EQ(hidden.error, "");
  ASSERT_EQ(hidden.sheets.size(), 2u);
  EXPECT_TRUE(hidden.sheets[0]->hidden);
  EXPECT_FALSE(hidden.sheets[1]->hidden);
  EXPECT_EQ(hidden.FirstVisible(), 1);
}

TEST(ImportRead, XlsDeclaringHugeSheetsIsRefusedBeforeItIsLoaded) {
  // Twenty sheets of two cells, each declaring 65536 × 256: 5 KB that would take gigabytes.
  testutil::TempDir dir;
  std::vector<std::pair<std::string, std::vector<testutil::XlsCell>>> sheets;
  // The two cells sit in opposite corners, so each sheet spans 65,536 × 256 = 16,777,216 cells and
  // the twenty together about 335 million, with only 40 really there. For .xls the declared size
  // has to be checked before loading, unlike .xlsx, where only existing cells count.
  for (int i = 0; i < 20; ++i) sheets.push_back({"S" + std::to_string(i), {{0, 0, "a"}, {65535, 255, "b"}}});
  testutil::WriteBytes(dir / "huge.xls", testutil::MinimalXls(sheets));
  EXPECT_EQ(ReadImportFile(dir / "huge.xls").error, importtext::kTooManyCells);
  // A compound document holding an encrypted package: an .xlsx under a password.
  testutil::WriteBytes(dir / "locked.xlsx", testutil::MinimalXls({{"S", {{0, 0, "a"}}}}, "EncryptedPackage"));
  // The stream's name gives the encrypted package away, so the user is told about the password and
  // not that the file is broken.
  EXPECT_EQ(ReadImportFile(dir / "locked.xlsx").error, importtext::kEncrypted);
}

TEST(ImportRead, OdsSpreadsheets) {
  testutil::TempDir dir;
  const std::string ns =
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"";
  // Wraps the tables in a complete document. It also defines the style ta2, which is not
  // displayed: a table is hidden through its style, so the reader must have read the styles to
  // know it.
  auto content = [&ns](const std::string& tables) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content " + ns +
           "><office:automatic-styles><style:style style:name=\"ta2\" style:family=\"table\">"
           "<style:table-properties table:display=\"false\"/></style:style></office:automatic-styles>"
           "<office:body><office:spreadsheet>" + tables + "</office:spreadsheet></office:body></office:document-content>";
  };
  const std::string tables =
      "<table:table table:name=\"旧\" table:style-name=\"ta2\"><table:table-row><table:table-cell office:value-type=\"string\">"
      "<text:p>旧</text:p></table:table-cell></table:table-row></table:table>"
      "<table:table table:name=\"报价单\"><table:table-column table:number-columns-repeated=\"3\"/>"
      "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>名称</text:p></table:table-cell>"
      "<table:table-cell table:number-columns-repeated=\"2\"/><table:table-cell office:value-type=\"string\"><text:p>单价</text:p>"
      "</table:table-cell></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell office:value-type=\"string\"><text:p>墙<text:s text:c=\"2\"/>"
      "面<text:span>漆</text:span></text:p><text:p>白</text:p><office:annotation><text:p>批注</text:p></office:annotation>"
      "</table:table-cell><table:table-cell/><table:table-cell office:value-type=\"percentage\" office:value=\"0.05\"><text:p>5%</text:p>"
      "</table:table-cell><table:table-cell office:value-type=\"float\" office:value=\"12.345\"><text:p>12.35</text:p></table:table-cell>"
      "</table:table-row><table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell table:number-columns-repeated=\"16384\"/>"
      "</table:table-row></table:table>";
  // The mimetype entry marks the archive as a spreadsheet of this kind, and the cells are in
  // content.xml.
  ASSERT_TRUE(testutil::WriteZip(dir / "q.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                                  {"content.xml", content(tables)}}));
  const ImportBook book = ReadImportFile(dir / "q.ods");
  ASSERT_EQ(book.error, "");
  EXPECT_EQ(book.format, "ods");
  ASSERT_EQ(book.sheets.size(), 2u);
  EXPECT_TRUE(book.sheets[0]->hidden);
  EXPECT_EQ(book.FirstVisible(), 1);
  EXPECT_EQ(book.sheets[1]->name, "报价单");
  // The two rows come from one repeated element. text:s stands for two spaces, a second paragraph
  // starts a new line, and the comment is left out. The percentage is taken as displayed, but the
  // number from its stored value, 12.345 and not the rounded 12.35. Over a million empty repeated
  // rows at the end add nothing.
  const Rows want = {{"名称", "", "", "单价"}, {"墙  面漆\n白", "", "5%", "12.345"}, {"墙  面漆\n白", "", "5%", "12.345"}};
  EXPECT_EQ(Dense(*book.sheets[1]), want);

  // Cells repeated by count hold something: each copy counts, and the cap stops the read.
  const std::string bomb = "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"100000\">"
                           "<table:table-cell table:number-columns-repeated=\"16384\" office:value-type=\"string\">"
                           "<text:p>x</text:p></table:table-cell></table:table-row></table:table>";
  ASSERT_TRUE(testutil::WriteZip(dir / "bomb.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                                     {"content.xml", content(bomb)}}));
  // 100,000 rows of 16,384 cells would be 1,638,400,000 copies from a few hundred bytes. Empty
  // repeats are free, as the table above shows, but these hold text and are counted.
  EXPECT_EQ(ReadImportFile(dir / "bomb.ods").error, importtext::kTooManyCells);
}
