#pragma once
// The rooms of a plan as an editable table: name and sizes typed in place, the
// floor, wall and ceiling areas and the perimeter worked out beside them.
// Insert adds a room, Delete removes the current one; a size that is no number
// is refused with a hint and changes nothing.
#include <QTableWidget>

namespace domivex {

class CPlan;

class CRoomTable : public QTableWidget {
  Q_OBJECT
 public:
  enum Column { Name, Length, Width, Height, Openings, Floor, Walls, Ceiling, Perimeter, kColumns };

  explicit CRoomTable(QWidget* parent);
  void SetPlan(CPlan* plan);
  // Shows the plan's rooms again (after an outside change).
  void Refresh();
  // Appends a room named after its number and starts editing its name.
  void AddRoom();
  // Removes the current room; items tied to it keep their quantities, untied.
  void RemoveCurrentRoom();
  // Why the last typed size was refused; empty after an accepted one.
  const QString& Hint() const { return hint_; }
  // The value typed is the one already there, so it was taken: a hint about an earlier try goes.
  void SameValueTyped() { SetHint({}); }
  // Tall enough for eight rooms before it scrolls.
  int EightRoomsHeight() const;


 signals:
  // The plan's rooms changed (a name, a size, a room added or removed).
  void roomsChanged();
  void hintChanged(const QString& hint);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnCellChanged(int row, int column);
  void ShowAreas(int row);
  void SetHint(const QString& hint);

  CPlan* plan_ = nullptr;
  bool filling_ = false;
  QString hint_;
};

}  // namespace domivex
