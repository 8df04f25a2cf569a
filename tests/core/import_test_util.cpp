/*
 * Builds small spreadsheet files in memory so that import tests control every byte, and flattens
 * an imported sheet for comparison. The zip-based route has two steps: one function composes the
 * XML parts as name and text pairs, another writes such pairs to disk, and a test can change the
 * pairs in between. The binary .xls route returns the complete file as one string, assembled from
 * little-endian helpers that append to a growing buffer. Nothing is shared between calls.
 */
#include "core/import_test_util.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace testutil {

namespace {
const char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kPackageNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
}  // namespace

// Once a step fails, the short-circuit on ok skips every later zip call, yet the loop still runs
// out and the archive is still closed. An existing file at the path is replaced, and an empty
// entry list still goes through create and close.
bool WriteZip(const std::string& path, const Entries& entries, bool stored) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const auto& [name, data] : entries) {
    ok = ok && zipOpenNewFileInZip64(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, stored ? 0 : Z_DEFLATED,
                                     stored ? 0 : Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  // zipClose stands to the left of && so that it runs even after a failed entry; swapping the
  // operands would leave the handle open in that case.
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// All texts are pasted into the XML as they are, without escaping, so a caller must pass names and
// fragments that are already valid XML, or deliberately broken.
Entries Workbook(const std::vector<SheetPart>& sheets, const std::string& sharedStrings, const std::string& styles,
                 const std::string& workbookExtra) {
  std::string list, rels;
  Entries parts;
  for (size_t i = 0; i < sheets.size(); ++i) {
    // One number ties a sheet's pieces together: the first sheet gets sheetId 1, r:id rId1 and the
    // part sheet1.xml. The list entry, the relationship and the part name must keep agreeing on
    // it.
    const std::string n = std::to_string(i + 1);
    list += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
            (sheets[i].state.empty() ? "" : " state=\"" + sheets[i].state + "\"") + "/>";
    rels += std::string("<Relationship Id=\"rId") + n + "\" Type=\"" + kRelNs + "/worksheet\" Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    // A non-empty before replaces the whole worksheet part, and sheetData is then ignored.
    parts.push_back({"xl/worksheets/sheet" + n + ".xml",
                     !sheets[i].before.empty()
                         ? sheets[i].before
                         : std::string("<worksheet xmlns=\"") + kMainNs + "\"><sheetData>" + sheets[i].sheetData +
                               "</sheetData></worksheet>"});
  }
  // These two ids carry letters instead of numbers, so they can't collide with rId1, rId2 and so
  // on, however many sheets there are. Both relationships are written even when the matching part
  // is left out below.
  rels += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRelNs + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  rels += std::string("<Relationship Id=\"rIdT\" Type=\"") + kRelNs + "/styles\" Target=\"styles.xml\"/>";
  Entries entries = {
      {"_rels/.rels", std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"") + kPackageNs +
                          "\"><Relationship Id=\"rId1\" Type=\"" + kRelNs +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs + "\"><sheets>" + list +
                              "</sheets>" + workbookExtra + "</workbook>"},
      {"xl/_rels/workbook.xml.rels", std::string("<Relationships xmlns=\"") + kPackageNs + "\">" + rels + "</Relationships>"},
  };
  entries.insert(entries.end(), parts.begin(), parts.end());
  if (!sharedStrings.empty()) {
    entries.push_back({"xl/sharedStrings.xml", std::string("<sst xmlns=\"") + kMainNs + "\">" + sharedStrings + "</sst>"});
  }
  if (!styles.empty()) entries.push_back({"xl/styles.xml", styles});
  return entries;
}

std::vector<std::vector<std::string>> Dense(const domivex::CImportSheet& sheet) {
  // Sized by RowEnd, so rows that hold no cells stay as empty vectors; each row.index has to be
  // below that value.
  std::vector<std::vector<std::string>> out(static_cast<size_t>(sheet.RowEnd()));
  for (const auto& row : sheet.Rows()) {
    const domivex::ImportCell* cells = sheet.CellsOf(row);
    auto& dense = out[static_cast<size_t>(row.index)];
    for (uint32_t k = 0; k < row.count; ++k) {
      // Grows the row just far enough for this cell, leaving skipped columns as empty strings:
      // cells in columns 0 and 3 give four entries. This relies on ascending columns, since a
      // smaller one later would cut off cells already stored.
      dense.resize(static_cast<size_t>(cells[k].column) + 1);
      dense[static_cast<size_t>(cells[k].column)] = std::string(cells[k].Text());
    }
  }
  return out;
}

namespace {

// Low byte first, whatever the host's byte order: 0x0809 is appended as 09 08.
void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The length field has 16 bits and no continuation records are produced, so a body has to fit in a
// single record.
void Record(std::string& s, unsigned type, const std::string& body) {
  Put16(s, type);
  Put16(s, static_cast<unsigned>(body.size()));
  s += body;
}
// A BIFF8 unicode string: UTF-16LE (flag 1), with a 16-bit or 8-bit length.
std::string Utf16Of(const std::string& utf8) {
  std::string out;
  // The lead byte gives the sequence length, and each following byte adds six bits: E5 85 83
  // becomes 0x5143, written as 43 51. The input must be valid UTF-8, because continuation bytes
  // are neither checked nor bounds-tested.
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) cp = b, n = 1;
    else if (b < 0xE0) cp = b & 0x1F, n = 2;
    else if (b < 0xF0) cp = b & 0x0F, n = 3;
    else cp = b & 0x07, n = 4;
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    Put16(out, cp);
  }
  return out;
}
// The length counts UTF-16 units, not bytes, hence the division by two. "Arial" in the short form
// is 05 01 and then ten bytes; the long form starts 05 00 01. The short form can count no more
// than 255 units.
std::string BiffString(const std::string& utf8, bool shortLength) {
  const std::string units = Utf16Of(utf8);
  std::string out;
  if (shortLength) {
    out += static_cast<char>(units.size() / 2);
  } else {
    Put16(out, static_cast<unsigned>(units.size() / 2));
  }
  out += '\x01';
  out += units;
  return out;
}

}  // namespace

std::string MinimalXls(const std::vector<std::pair<std::string, std::vector<XlsCell>>>& sheets, const std::string& streamName,
                      const std::vector<int>& hidden) {
  // The workbook stream: globals, then one substream per sheet.
  std::vector<std::string> strings;
  // Returns the zero-based position of a text, adding it on first use, so equal texts in different
  // sheets share one entry.
  auto stringIndex = [&strings](const std::string& t) {
    for (size_t i = 0; i < strings.size(); ++i) {
      if (strings[i] == t) return static_cast<unsigned>(i);
    }
    strings.push_back(t);
    return static_cast<unsigned>(strings.size() - 1);
  };
  // The bodies come first because building them fills strings, which the globals then write out.
  std::vector<std::string> bodies;
  for (const auto& [name, cells] : sheets) {
    std::string s;
    std::string bof;
    Put16(bof, 0x0600), Put16(bof, 0x0010), Put16(bof, 0x0DBB), Put16(bof, 0x07CC), Put32(bof, 0), Put32(bof, 6);
    Record(s, 0x0809, bof);
    int rows = 0, columns = 0;
    // The bounds are one past the last used row and column: a single cell at row 2, column 4 gives
    // 3 and 5, and a sheet without cells gives 0 and 0.
    for (const XlsCell& c : cells) rows = std::max(rows, c.row + 1), columns = std::max(columns, c.column + 1);
    std::string dim;
    Put32(dim, 0), Put32(dim, static_cast<uint32_t>(rows)), Put16(dim, 0), Put16(dim, static_cast<unsigned>(columns)), Put16(dim, 0);
    Record(s, 0x0200, dim);
    for (const XlsCell& c : cells) {
      std::string body;
      Put16(body, static_cast<unsigned>(c.row)), Put16(body, static_cast<unsigned>(c.column)), Put16(body, 15);
      if (c.number) {
        // std::stod throws when the text doesn't start with a number. The double's bytes are
        // copied in host order, which matches the format on a little-endian machine.
        const double v = std::stod(c.text);
        char bytes[8];
        std::memcpy(bytes, &v, 8);
        body.append(bytes, 8);
        Record(s, 0x0203, body);
      } else {
        Put32(body, stringIndex(c.text));
        Record(s, 0x00FD, body);
      }
    }
    Record(s, 0x000A, "");
    bodies.push_back(s);
  }
  // Called twice: first without offsets, to measure the size, then with the real ones. Both
  // results have the same length because an offset takes four bytes whatever its value.
  auto globals = [&](const std::vector<uint32_t>& offsets) {
    std::string g;
    std::string bof;
    Put16(bof, 0x0600), Put16(bof, 0x0005), Put16(bof, 0x0DBB), Put16(bof, 0x07CC), Put32(bof, 0), Put32(bof, 6);
    Record(g, 0x0809, bof);
    std::string cp;
    Put16(cp, 0x04B0);
    Record(g, 0x0042, cp);
    // Fonts and XFs enough for cell XF 15.
    for (int i = 0; i < 4; ++i) {
      std::string font;
      Put16(font, 200), Put16(font, 0), Put16(font, 0x7FFF), Put16(font, 400), Put16(font, 0);
      font += '\0', font += '\0', font += '\0', font += '\0';
      font += BiffString("Arial", true);
      Record(g, 0x0031, font);
    }
    for (int i = 0; i < 16; ++i) {
      std::string xf;
      Put16(xf, 0), Put16(xf, 0), Put16(xf, i < 15 ? 0xFFF5 : 0x0001), Put16(xf, 0x20), Put16(xf, 0), Put32(xf, 0),
          Put32(xf, 0), Put16(xf, 0x20C0);
      Record(g, 0x00E0, xf);
    }
    for (size_t i = 0; i < sheets.size(); ++i) {
      std::string bs;
      Put32(bs, offsets.empty() ? 0 : offsets[i]);
      // The hidden list holds zero-based sheet positions.
      bs += std::find(hidden.begin(), hidden.end(), static_cast<int>(i)) != hidden.end() ? '\x01' : '\0';
      bs += '\0';
      bs += BiffString(sheets[i].first, true);
      Record(g, 0x0085, bs);
    }
    std::string sst;
    Put32(sst, static_cast<uint32_t>(strings.size())), Put32(sst, static_cast<uint32_t>(strings.size()));
    for (const std::string& t : strings) sst += BiffString(t, false);
    Record(g, 0x00FC, sst);
    Record(g, 0x000A, "");
    return g;
  };
  const size_t globalsSize = globals({}).size();
  std::vector<uint32_t> offsets;
  uint32_t at = static_cast<uint32_t>(globalsSize);
  // Each sheet's offset is counted from the start of the stream: with globals of 1000 bytes and
  // bodies of 100 and 80, the offsets are 1000 and 1100. The bodies must be appended in this same
  // order.
  for (const std::string& b : bodies) offsets.push_back(at), at += static_cast<uint32_t>(b.size());
  std::string stream = globals(offsets);
  for (const std::string& b : bodies) stream += b;
  // At least 4096 bytes, so the stream lives in regular sectors, not the mini stream.
  if (stream.size() < 4096) stream.resize(4096, '\0');
  // Rounds up to whole 512-byte sectors: 5000 bytes take 10 sectors and are padded to 5120.
  const size_t streamSectors = (stream.size() + 511) / 512;
  stream.resize(streamSectors * 512, '\0');

  // The compound document: header, one FAT sector, one directory sector, the stream.
  const uint32_t fatSector = 0, dirSector = 1, firstStream = 2;
  std::string header;
  header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header.append(16, '\0');
  Put16(header, 0x003E), Put16(header, 0x0003), Put16(header, 0xFFFE), Put16(header, 9), Put16(header, 6);
  header.append(6, '\0');
  Put32(header, 0), Put32(header, 1), Put32(header, dirSector), Put32(header, 0), Put32(header, 4096);
  Put32(header, 0xFFFFFFFE), Put32(header, 0), Put32(header, 0xFFFFFFFE), Put32(header, 0);
  Put32(header, fatSector);
  for (int i = 1; i < 109; ++i) Put32(header, 0xFFFFFFFF);
  std::string fat;
  Put32(fat, 0xFFFFFFFD);  // the FAT itself
  Put32(fat, 0xFFFFFFFE);  // the directory
  // Each entry names the next sector of the chain and the last one holds the end mark: for 8
  // sectors, entries 2 to 8 hold 3 to 9, and entry 9 ends it.
  for (size_t i = 0; i < streamSectors; ++i) Put32(fat, i + 1 < streamSectors ? firstStream + i + 1 : 0xFFFFFFFE);
  while (fat.size() < 512) Put32(fat, 0xFFFFFFFF);
  // Produces exactly 128 bytes, so four entries fill the directory sector. The stored name length
  // is in bytes and includes the terminator: "Workbook" gives 18. Each char becomes one unit, so
  // names should be ASCII and at most 31 characters long.
  auto entry = [](const std::string& name, int type, uint32_t start, uint32_t size, uint32_t child) {
    std::string e;
    std::string units;
    for (char c : name) Put16(units, static_cast<unsigned char>(c));
    Put16(units, 0);
    e += units;
    e.resize(64, '\0');
    Put16(e, static_cast<unsigned>(units.size()));
    e += static_cast<char>(type);
    e += '\x01';
    Put32(e, 0xFFFFFFFF), Put32(e, 0xFFFFFFFF), Put32(e, child);
    e.append(16, '\0');
    Put32(e, 0);
    e.append(16, '\0');
    Put32(e, start), Put32(e, size), Put32(e, 0);
    return e;
  };
  // The root's child is 1, the index of the stream's entry right behind it. The root itself has no
  // data, as no mini stream is used.
  std::string dir = entry("Root Entry", 5, 0xFFFFFFFE, 0, 1) +
                    entry(streamName, 2, firstStream, static_cast<uint32_t>(stream.size()), 0xFFFFFFFF);
  dir.resize(512, '\0');
  // Unused entries must say so.
  for (size_t off = 256; off < 512; off += 128) {
    dir[off + 66] = 0;
    for (int k = 0; k < 12; ++k) dir[off + 68 + k] = '\xFF';
  }
  return header + fat + dir + stream;
}

}  // namespace testutil
