#pragma once
// Text boxes whose words go into GBK files: a character GBK cannot hold would be
// stored as "?", and a name longer than what is kept would be cut silently. Such
// input is refused as it arrives (typed or pasted) and a red hint says why.
#include <QString>

class QLineEdit;

namespace domivex {

// maxBytes: the most GBK bytes the box may hold; 0 for no limit.
void LimitToGbk(QLineEdit* edit, int maxBytes = 0);
// The hint shown after the last refusal; empty when the box shows none.
QString GbkLimitHint(const QLineEdit* edit);

}  // namespace domivex
