/*
 * Supplies the fonts and images that the drawn controls paint with. Image answers from its cache
 * and on a miss lets CSkinPack build the picture from a resource, which is opened once and kept.
 * TabEdge cuts its pieces from such an image and caches them apart. The caches are unlocked
 * statics holding pixmaps, so calls belong on the user-interface thread once the application
 * object exists.
 */
#include "common/Skin.h"

#include <QBitmap>
#include <QHash>
#include <QImage>
#include <QResource>
#include <QWidget>
#include <cstdint>
#include <cstring>

namespace domivex::skin {

namespace {

QFont Song(int pixels, bool bold, bool underline) {
  QFont font;
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")});
  font.setStyleHint(QFont::SansSerif);
  // Pixels, not points: the controls have fixed pixel heights, and a point size would grow with
  // the screen's DPI.
  font.setPixelSize(pixels);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  font.setUnderline(underline);
  return font;
}

// The pixels of every image, decoded at build time (see tools/skin_pack.cpp).
class CSkinPack {
 public:
  CSkinPack() : resource_(QStringLiteral(":/skin/skin.pack")) {
    // For a compressed resource data() gives the packed bytes, so the unpacked ones are kept in
    // copy_ and data_ points into it; copy_ must stay unchanged while data_ is in use.
    if (resource_.compressionAlgorithm() != QResource::NoCompression) {
      copy_ = resource_.uncompressedData();
      data_ = reinterpret_cast<const uchar*>(copy_.constData());
      size_ = static_cast<size_t>(copy_.size());
    } else {
      data_ = resource_.data();
      size_ = resource_.isValid() ? static_cast<size_t>(resource_.size()) : 0;
    }
    // A missing, short or foreign pack gets size 0, which makes Find return a null image for every
    // id. The size test comes first so that memcmp never reads past the data.
    if (size_ < 12 || std::memcmp(data_, "DVXSKIN1", 8) != 0) size_ = 0;
  }

  QImage Find(int id) const {
    if (size_ == 0) return {};
    const uint32_t count = Number(8);
    // Entries of 20 bytes follow the 12-byte header: id, width, height, format and pixel offset,
    // each a little-endian 32-bit number. Entry 2 starts at 52, so it is read only when the pack
    // has at least 72 bytes.
    for (uint32_t i = 0; i < count && 12 + 20 * (size_t(i) + 1) <= size_; ++i) {
      const size_t entry = 12 + 20 * size_t(i);
      if (Number(entry) != static_cast<uint32_t>(id)) continue;
      const uint32_t width = Number(entry + 4), height = Number(entry + 8), offset = Number(entry + 16);
      const auto format = static_cast<QImage::Format>(Number(entry + 12));
      if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) return {};
      const size_t bytes = size_t(width) * height * 4;
      // Comparing with size_ - offset avoids a sum that could overflow; it is valid only because
      // offset > size_ is ruled out first.
      if (width == 0 || height == 0 || offset > size_ || bytes > size_ - offset) return {};
      QImage image(static_cast<int>(width), static_cast<int>(height), format);
      for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(static_cast<int>(y)), data_ + offset + size_t(y) * width * 4, size_t(width) * 4);
      }
      return image;
    }
    return {};
  }

 private:
  uint32_t Number(size_t at) const {
    return uint32_t(data_[at]) | uint32_t(data_[at + 1]) << 8 | uint32_t(data_[at + 2]) << 16 |
           uint32_t(data_[at + 3]) << 24;
  }

  QResource resource_;
  QByteArray copy_;
  const uchar* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

void FillBackground(QWidget* widget, const QColor& colour) {
  // Without this flag Qt does not paint a child widget's own Window colour.
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
}

const QFont& NormalFont() {
  static const QFont font = Song(12, false, false);
  return font;
}
const QFont& UnderlineFont() {
  static const QFont font = Song(12, false, true);
  return font;
}
const QFont& BoldFont() {
  static const QFont font = Song(12, true, false);
  return font;
}
const QFont& AddressFont() {
  static const QFont font = Song(18, false, false);
  return font;
}

QPixmap Image(int id) {
  static QHash<int, QPixmap> cache;
  auto it = cache.find(id);
  if (it != cache.end()) return *it;
  static const CSkinPack pack;
  const QPixmap pixmap = QPixmap::fromImage(pack.Find(id));
  // A null pixmap is cached too, so an unknown id is searched for only once.
  cache.insert(id, pixmap);
  return pixmap;
}

QPixmap TabEdge(int index) {
  static QHash<int, QPixmap> cache;
  auto it = cache.find(index);
  if (it != cache.end()) return *it;
  // Index 2 takes the columns 16 to 23.
  QPixmap edge = Image(228).copy(index * 8, 0, 8, 29);
  if (!edge.isNull()) edge.setMask(edge.createMaskFromColor(TabAccentColour, Qt::MaskInColor));
  cache.insert(index, edge);
  return edge;
}

}  // namespace domivex::skin
