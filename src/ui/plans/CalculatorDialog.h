#pragma once
// Works out how much tile, paint, wallpaper, flooring or skirting a room takes,
// shows the working as the user types, and hands back an item to insert.
#include <QDialog>
#include <array>
#include <string>
#include <vector>

#include "plans/Calculators.h"
#include "plans/Rooms.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace domivex {

class CPlan;
class Decimal;

// The item a calculation gives (GBK texts), and with a room chosen the tie
// that keeps its quantity following the room's sizes.
struct CalculatedItem {
  std::string category, material, quantity, unit;
  bool tied = false;
  ItemTie tie{};
};

class CCalculatorDialog : public QDialog {
  Q_OBJECT
 public:
  // The calculators, in the order of their tabs.
  enum Kind { FloorTiles, WallTiles, Paint, Wallpaper, Planks, Skirting, KindCount };
  // The boxes a calculator may have; each calculator shows some of them.
  enum Field {
    Area, Openings, Ceiling, Perimeter, Height, Length, Width, Joint, Waste, PerBox,
    Coats, Coverage, RollWidth, RollLength, Repeat, DoorWidths, PieceLength, FieldCount
  };

  CCalculatorDialog(const CPlan& plan, QWidget* parent);

  // The item to insert; valid once the dialog was accepted.
  const CalculatedItem& Item() const { return item_; }
  // The calculation for what the boxes hold now.
  const CalcResult& Result() const { return result_; }

  Kind CurrentKind() const;
  void SetCurrentKind(Kind kind);
  QTabWidget* Calculators() const { return tabs_; }
  // Entry 0 is "no room"; entry i is the plan's room i − 1.
  QComboBox* RoomBox() const { return roomBox_; }
  // Null when the calculator has no such box.
  QLineEdit* Box(Kind kind, Field field) const { return boxes_[kind][field]; }
  QCheckBox* BySquareMetre() const { return bySquareMetre_; }
  QLabel* ResultLabel() const { return resultLabel_; }
  QLabel* WorkingLabel() const { return workingLabel_; }
  QPushButton* InsertButton() const { return insert_; }
  // Whether the item will follow the chosen room, and why not.
  QLabel* TieNote() const { return tieNote_; }

 public slots:
  void accept() override;

 private:
  struct RoomChoice {
    std::string id, name;
    bool valid = false;
    RoomShape shape;
    double floor = 0, walls = 0, perimeter = 0, openings = 0;
  };

  QWidget* MakePage(Kind kind);
  QLineEdit* AddBox(Kind kind, Field field, const char* label, const char* value, QFormLayout* form);
  void FillFromRoom(int index);
  void Recalculate();
  double Value(Kind kind, Field field) const;
  CalculatedItem ItemFor(Kind kind) const;
  // The tie that gives the calculator's quantity from the chosen room; false,
  // with the reason in `note`, when the quantity cannot follow the room.
  bool TieFor(Kind kind, ItemTie& tie, QString& note) const;
  bool ExactValue(Kind kind, Field field, Decimal& value) const;

  std::vector<RoomChoice> rooms_;
  RoomShape shape_;  // of the chosen room; zero when none is chosen
  std::string roomName_, roomId_;
  // The boxes the chosen room filled, with what it put there.
  std::vector<std::pair<QLineEdit*, QString>> filled_;
  bool filling_ = false;
  bool edited_ = false;  // the user has typed in a box


  QComboBox* roomBox_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  std::array<std::array<QLineEdit*, FieldCount>, KindCount> boxes_{};
  QCheckBox* bySquareMetre_ = nullptr;
  QLabel* resultLabel_ = nullptr;
  QLabel* workingLabel_ = nullptr;
  QPushButton* insert_ = nullptr;
  QLabel* tieNote_ = nullptr;
  CalcResult result_;
  CalculatedItem item_;
};

}  // namespace domivex
