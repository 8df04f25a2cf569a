#include "common/Skin.h"

#include <QBitmap>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>
#include <QWidget>

namespace domivex::skin {

namespace {

QFont Song(int pixels, bool bold, bool underline) {
  QFont font;
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  font.setUnderline(underline);
  return font;
}

// images.txt lines: "id file WxH role…"; '#' starts a comment.
const QHash<int, QString>& ImageFiles() {
  static const QHash<int, QString> files = [] {
    QHash<int, QString> map;
    QFile list(QStringLiteral(":/skin/images.txt"));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) return map;
    QTextStream in(&list);
    while (!in.atEnd()) {
      const QString line = in.readLine().trimmed();
      if (line.isEmpty() || line.startsWith(u'#')) continue;
      const QStringList parts = line.split(QRegularExpression(QStringLiteral("\\s+")));
      bool ok = false;
      const int id = parts.value(0).toInt(&ok);
      if (ok && parts.size() > 1) map.insert(id, parts[1]);
    }
    return map;
  }();
  return files;
}

}  // namespace

void FillBackground(QWidget* widget, const QColor& colour) {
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
  QPixmap pixmap;
  const QString file = ImageFiles().value(id);
  if (!file.isEmpty()) pixmap.load(QStringLiteral(":/skin/") + file);
  cache.insert(id, pixmap);
  return pixmap;
}

QPixmap TabEdge(int index) {
  static QHash<int, QPixmap> cache;
  auto it = cache.find(index);
  if (it != cache.end()) return *it;
  QPixmap edge = Image(228).copy(index * 8, 0, 8, 29);
  if (!edge.isNull()) edge.setMask(edge.createMaskFromColor(TabAccentColour, Qt::MaskInColor));
  cache.insert(index, edge);
  return edge;
}

}  // namespace domivex::skin
