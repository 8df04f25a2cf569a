#pragma once
// The rooms an item's quantity adds up: several ticked in a list.
#include <QDialog>
#include <string>

class QListWidget;
class QPushButton;

namespace domivex {

class CPlan;

class CTieRoomsDialog : public QDialog {
  Q_OBJECT
 public:
  // roomField: the tie's rooms now ("1,3"), ticked when the list opens.
  CTieRoomsDialog(const CPlan& plan, const std::string& roomField, QWidget* parent);

  // The ticked rooms' ids joined by ",", in the plan's order; empty when none.
  std::string RoomField() const;
  QListWidget* Rooms() const { return list_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  QListWidget* list_;
  QPushButton* ok_;
};

}  // namespace domivex
