/*
 * Attaches a drop-down to a price box that offers the latest and the median library price for the
 * item being typed. Entering the box triggers eventFilter(), which calls Show(); that calls
 * Refresh() to ask the query function for the item and rebuild the model behind the completer.
 * Each model row carries a shown label and, under its own role, the bare price.
 */
#include "prices/PriceOffer.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFocusEvent>
#include <QLineEdit>
#include <QStandardItemModel>

#include "common/GbkQt.h"
#include "prices/PriceLibrary.h"

namespace domivex {

namespace {
constexpr int kPriceRole = Qt::UserRole + 1;
}

// Parented to the price box, so it is destroyed with it; the library and whatever the query reads
// must last as long.
CPriceOffer::CPriceOffer(QLineEdit* price, const CPriceLibrary& library, std::function<PriceQuery()> query)
    : QObject(price), price_(price), library_(library), query_(std::move(query)) {
  model_ = new QStandardItemModel(this);
  completer_ = new QCompleter(model_, this);
  // Both prices stay listed whatever is typed; choosing one puts its price in the box.
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  // The completer inserts the text of this role, not the label: a row shown as "最近 85.00 …" puts
  // just "85.00" in the box.
  completer_->setCompletionRole(kPriceRole);
  price_->setCompleter(completer_);
  price_->installEventFilter(this);
}

bool CPriceOffer::Refresh() {
  // Cleared before any early return, so a failed lookup leaves no prices of an earlier item
  // behind.
  model_->clear();
  const PriceQuery q = query_();
  // A unit alone is not enough to look up; work or material must be given.
  if (q.work.empty() && q.material.empty()) return false;
  const PriceOffer offer = library_.Offer(q.work, q.material, q.unit);
  if (offer.count == 0) return false;
  const QString unit = q.unit.empty() ? QString() : QStringLiteral("/") + Gbk::ToQString(q.unit);
  auto add = [this](const QString& shown, const std::string& price) {
    auto* row = new QStandardItem(shown);
    row->setData(QString::fromStdString(price), kPriceRole);
    row->setEditable(false);
    model_->appendRow(row);
  };
  add(QStringLiteral("最近 %1%2 (%3 %4)")
          .arg(QString::fromStdString(offer.latest), unit, QString::fromStdString(offer.latestDate),
               Gbk::ToQString(offer.latestSource)),
      offer.latest);
  add(QStringLiteral("中位 %1%2 (%3 个价格)").arg(QString::fromStdString(offer.median), unit).arg(offer.count),
      offer.median);
  return true;
}

void CPriceOffer::Show() {
  if (!Refresh()) {
    completer_->popup()->hide();
    return;
  }
  // Resets the prefix left from earlier typing before the list opens.
  completer_->setCompletionPrefix(QString());
  completer_->complete();
}

QStringList CPriceOffer::Entries() const {
  QStringList out;
  for (int r = 0; r < model_->rowCount(); ++r) out << model_->item(r)->text();
  return out;
}

QStringList CPriceOffer::Prices() const {
  QStringList out;
  for (int r = 0; r < model_->rowCount(); ++r) out << model_->item(r)->data(kPriceRole).toString();
  return out;
}

bool CPriceOffer::eventFilter(QObject* watched, QEvent* event) {
  // Looked up as the box is entered: the material and unit are typed by then.
  // Not when the list itself gives the focus back.
  if (watched == price_ && event->type() == QEvent::FocusIn &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
    Show();
  }
  // The event is passed on, so the box still handles its focus as usual.
  return QObject::eventFilter(watched, event);
}

}  // namespace domivex
