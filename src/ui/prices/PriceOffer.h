#pragma once
// The price box offers the library's latest and median price for the material
// and unit being typed: a list drops down below it, and choosing an entry
// puts that price in the box as if typed.
#include <QObject>
#include <QStringList>
#include <functional>
#include <string>

class QCompleter;
class QLineEdit;
class QStandardItemModel;

namespace domivex {

class CPriceLibrary;

struct PriceQuery {
  std::string work, material, unit;  // GBK
};

class CPriceOffer : public QObject {
  Q_OBJECT
 public:
  // query: what the item being typed is; read each time the offer is made.
  CPriceOffer(QLineEdit* price, const CPriceLibrary& library, std::function<PriceQuery()> query);
  // Looks the item up again; true when there is something to offer.
  bool Refresh();
  // Refreshes and drops the list down when there is an offer.
  void Show();
  // The entries as shown ("最近 85.00 …", "中位 90.00 …") and the prices they put in the box.
  QStringList Entries() const;
  QStringList Prices() const;
  QCompleter* Completer() const { return completer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* price_;
  const CPriceLibrary& library_;
  std::function<PriceQuery()> query_;
  QStandardItemModel* model_;
  QCompleter* completer_;
};

}  // namespace domivex
