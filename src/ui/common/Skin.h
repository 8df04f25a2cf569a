#pragma once
// The shared fonts, colours and images of every drawn control.
#include <QColor>
#include <QFont>
#include <QPixmap>

class QWidget;

namespace domivex::skin {

inline const QColor PanelColour{225, 238, 243};
inline const QColor TabAccentColour{134, 183, 225};
inline const QColor PageBackColour{240, 240, 240};
inline const QColor ToolbarBackColour{226, 239, 243};

// Fills the widget's background with the colour (pages and dialogs use PageBackColour).
void FillBackground(QWidget* widget, const QColor& colour = PageBackColour);

// "宋体" at the given pixel heights, with CJK fallbacks present on Linux.
const QFont& NormalFont();
const QFont& UnderlineFont();
const QFont& BoldFont();
const QFont& AddressFont();

// The skin image with the given id (see res/images/images.txt); a null pixmap when unknown.
QPixmap Image(int id);
// The part of image 228 (six 8×29 tab edges) at index, with its key colour transparent.
QPixmap TabEdge(int index);

}  // namespace domivex::skin
