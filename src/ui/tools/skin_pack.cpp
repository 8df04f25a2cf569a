// Build step: decodes the skin's PNG files once, at build time, into one file
// of ready pixels, so that a program start decodes no PNG and loads no image
// format plugin (Qt loads every one of them to read a single PNG).
// Usage: skin_pack IMAGES_TXT IMAGE_FOLDER OUTPUT
//
// Output, numbers as little-endian uint32:
//   "DVXSKIN1", count, then count entries of {id, width, height, format, offset},
//   then the pixels of each image at its offset, rows of width * 4 bytes as
//   QImage holds them in memory (the file is made and read on one machine).
//   format is a QImage::Format: RGB32 for opaque images, else ARGB32_Premultiplied.
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTextStream>
#include <cstdint>
#include <cstdio>
#include <map>

namespace {

void Put(QByteArray& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: skin_pack IMAGES_TXT IMAGE_FOLDER OUTPUT\n");
    return 2;
  }
  QFile list(QString::fromLocal8Bit(argv[1]));
  if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "skin_pack: cannot read %s\n", argv[1]);
    return 1;
  }
  const QString folder = QString::fromLocal8Bit(argv[2]) + u'/';
  // images.txt: "id<TAB>file<TAB>size<TAB>role"; a later line for the same id wins.
  std::map<uint32_t, QImage> images;
  QTextStream in(&list);
  int lineNumber = 0;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    ++lineNumber;
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const QStringList parts = line.split(u'\t');
    bool ok = false;
    const uint id = parts.value(0).toUInt(&ok);
    if (!ok || parts.size() < 2) {
      std::fprintf(stderr, "skin_pack: %s:%d: no id and file\n", argv[1], lineNumber);
      return 1;
    }
    QImage image(folder + parts[1]);
    if (image.isNull()) {
      std::fprintf(stderr, "skin_pack: cannot decode %s\n", qPrintable(folder + parts[1]));
      return 1;
    }
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32);
    images[id] = image;
  }

  QByteArray header("DVXSKIN1");
  Put(header, static_cast<uint32_t>(images.size()));
  const uint32_t headerSize = 8 + 4 + 20 * static_cast<uint32_t>(images.size());
  QByteArray pixels;
  for (const auto& [id, image] : images) {
    Put(header, id);
    Put(header, static_cast<uint32_t>(image.width()));
    Put(header, static_cast<uint32_t>(image.height()));
    Put(header, static_cast<uint32_t>(image.format()));
    Put(header, headerSize + static_cast<uint32_t>(pixels.size()));
    for (int y = 0; y < image.height(); ++y) {
      pixels.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
    }
  }
  QFile out(QString::fromLocal8Bit(argv[3]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(header) != header.size() ||
      out.write(pixels) != pixels.size() || !out.flush()) {
    std::fprintf(stderr, "skin_pack: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
