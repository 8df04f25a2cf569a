#pragma once
// Price and quantity boxes: full-width digits, point and minus (as Chinese input
// methods type them) become ASCII as they arrive, and a text that does not start
// with a number is outlined in red with a tooltip, since it counts as 0.
#include <QString>

class QLineEdit;

namespace domivex {

// Full-width digits, point and minus → ASCII; everything else unchanged.
QString NormaliseNumberInput(const QString& text);
// Installs the normalising and the hint on the box.
void AddNumberHints(QLineEdit* edit);
// Shows or clears the hint for the box's current text (for texts set with signals blocked).
void UpdateNumberHint(QLineEdit* edit);
// True while the box shows the hint.
bool ShowsNumberHint(const QLineEdit* edit);

}  // namespace domivex
