#pragma once
// The two plan pages: the plan list in the main work tab and the plan editor tab.
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plans/Plan.h"
#include "plans/PlanStore.h"
#include "shell/PagePanel.h"

class QComboBox;
class QPushButton;
class QTreeWidget;
class QGroupBox;
class QLabel;
class QLineEdit;
class QUndoStack;

namespace domivex {

class CBrowserPage;
class CMainFrame;
class CPlanListCtrl;
class CRoomTable;
class CSkinButton;
class CWorkGuideTable;

// The program's one work-item guide table, loaded by the plan list page.
CWorkGuideTable& WorkGuide();

class CPlanListPage : public CPagePanel {
  Q_OBJECT
 public:
  enum ButtonId { Gallery = 1052, NewPlan = 1048, EditPlan = 1049, CopyPlans = 1057, DeletePlans = 1050,
                  Upload = 1059, Download = 1060, RestorePlans = 2101, ComparePlans = 2102 };
  enum Column { TickColumn, NumberColumn, NameColumn, OperationColumn, RoomsColumn, TotalColumn, ChangedColumn,
                IdColumn };


  CPlanListPage(CMainFrame* frame, QWidget* parent);

  void RefreshPlanList();
  void OnNewPlan();
  void OnEditPlan();
  void OnCopyPlans();
  void OnDeletePlans();
  // "恢复已删除的方案": the recycle folder's plans, to put one back.
  void OnRestorePlans();
  // "比较方案": the two ticked plans side by side in a new tab.
  void OnComparePlans();
  void OnListClicked(int row, int column);

  // The plan server's commands, supplied by the online feature.
  static std::function<void(CPlanListPage*)>& UploadHandler();
  static std::function<void(CPlanListPage*)>& DownloadHandler();

  CPlanListCtrl* List() const { return list_; }
  CSkinButton* Button(int id) const;
  int RowCount() const { return static_cast<int>(rows_.size()); }
  const PlanSummary& Row(int row) const { return rows_.at(row).summary; }
  bool IsTicked(int row) const;
  // The selected plan's id, empty when no row is selected.
  std::string SelectedId() const;
  CMainFrame* Frame() const { return frame_; }
  const CPlanStore& Store() const { return store_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Row_ {
    std::string tick = "000";
    PlanSummary summary;
  };
  void Layout();
  void ToggleTick(int row);
  // Sorts by the column whose heading was clicked; again turns the order round.
  void SortBy(int column);
  void SortRows();
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;

  CMainFrame* frame_;
  CPlanStore store_;
  std::vector<Row_> rows_;
  QLabel* banner_;
  CPlanListCtrl* list_;
  std::vector<std::pair<int, CSkinButton*>> buttons_;
};

// The plans deleted from the list, with name, deletion time and total; one at a
// time goes back into the list.
class CDeletedPlansDialog : public QDialog {
  Q_OBJECT
 public:
  CDeletedPlansDialog(CPlanListPage* listPage, std::vector<DeletedPlan> plans);
  void RestoreSelected();
  QTreeWidget* List() const { return list_; }
  QPushButton* RestoreButton() const { return restore_; }
  const std::vector<DeletedPlan>& Plans() const { return plans_; }

 private:
  QPointer<CPlanListPage> listPage_;
  std::vector<DeletedPlan> plans_;
  QTreeWidget* list_;
  QPushButton* restore_;
};

// What undo brings back: everything of a plan that the editor changes, and the
// selected row.
struct PlanEditState {
  std::string name, rooms, halls, kitchens, bathrooms;
  // An item unchanged since the state before shares that state's copy: a change
  // in a long plan copies the items it changed, not all of them.
  std::vector<std::shared_ptr<const PlanItem>> items;

  std::vector<PlanRoom> roomList;
  PlanFees fees;
  std::vector<PlanPayment> payments;
  int selected = -1;
};
using PlanStatePtr = std::shared_ptr<const PlanEditState>;

class CPlanEditorPage : public CPagePanel {
  Q_OBJECT
 public:
  enum ButtonId { Rename = 1065, Report = 1066, Guide = 1055, Save = 1056, CopyItem = 1057, AddItem = 1048,
                  DeleteItems = 1050, MoveUp = 1059, MoveDown = 1060, BudgetSheet = 2001, ExportExcel = 2002,
                  Rooms = 2003, Calculator = 2004, AddRoom = 2005, RemoveRoom = 2006, Fees = 2007,
                  Undo = 2008, Redo = 2009, Payments = 2010, Settlement = 2011,
                  ImportExcel = 2012, Stats = 2013, PriceLibrary = 2014,
                  CheckQuote = 2015, Draft = 2016 };
  // The item list's columns.
  enum Column { TickColumn, NumberColumn, CategoryColumn, GuideColumn, MaterialColumn, PriceColumn,
                QuantityColumn, UnitColumn, TotalColumn, TieColumn, ActualColumn, NoteColumn };

  CPlanEditorPage(CMainFrame* frame, CBrowserPage* page, CPlanListPage* listPage, const std::string& id);
  ~CPlanEditorPage() override;

  std::string PanelTitle() const override;
  std::optional<bool> QueryClose(bool telling) override { return QueryClosePlan(telling ? 1 : 0) == 1; }
  int QueryClosePlan(int ask);
  void ShowSelectedItem();
  // Shows the plan as its file holds it now (a download replaced it); changes
  // not saved are dropped.
  void ReloadPlan();

  void OnSave();
  void OnRename();
  void OnAddItem();
  void OnCopyItem();
  void OnDeleteItems();
  void OnMove(bool up);
  void OnGuide();
  void OnReport();
  void OnBudgetSheet();
  void OnExportExcel();
  // Opens the material calculators and inserts the item they give.
  void OnCalculator();
  // Management, design, contingency, discount and tax below the items.
  void OnFees();
  // The payments made in stages, and the settlement of budget against actual.
  void OnPayments();
  void OnSettlement();
  // Items from an .xlsx or .csv price list (or our own export), chosen in a preview.
  void OnImportItems();
  // The 统计 view: cost by work, budget against actual.
  void OnStats();
  // The price library's window; its 加入 button takes the selected item.
  void OnPriceLibrary();
  // The usual works of the flat's rooms, priced, to tick and add.
  void OnDraft();
  void OnListClicked(int row, int column);

  CPlan& Plan() { return plan_; }
  CPlanListCtrl* List() const { return list_; }
  CSkinButton* Button(int id) const;
  QComboBox* CategoryBox() const { return category_; }
  QLineEdit* MaterialBox() const { return material_; }
  QLineEdit* PriceBox() const { return price_; }
  QLineEdit* QuantityBox() const { return quantity_; }
  QLineEdit* TotalBox() const { return total_; }
  QLineEdit* CaptionBox() const { return caption_; }
  QLabel* TotalLabel() const { return totalLabel_; }
  // Shows the plan's total and item count beside the caption.
  void RefreshTotal();
  bool CategoryTimerActive() const { return categoryTimer_.isActive(); }
  // Room for every button and box: the redo button ends at L + 769.
  int MinimumPanelWidth() const override { return 780; }

  // Every change since the editor opened, for Ctrl+Z and Ctrl+Y.
  QUndoStack* UndoStack() const { return undo_; }
  // Shows a state that undo or redo brings back.
  void ApplyState(const PlanEditState& state, int selected);

  // Rooms and the selected item's unit and tie.
  CRoomTable* RoomTable() const { return roomTable_; }
  bool RoomsShown() const { return roomsShown_; }
  void ShowRooms(bool show);
  QLabel* RoomHint() const { return roomHint_; }
  QLabel* RoomSummary() const { return roomSummary_; }
  QComboBox* UnitBox() const { return unit_; }
  QComboBox* TieRoomBox() const { return tieRoom_; }
  QComboBox* TieMeasureBox() const { return tieMeasure_; }
  QLineEdit* WasteBox() const { return waste_; }
  // Walls up to a height, what one piece covers, and why a unit does not fit its tie.
  QLineEdit* TieHeightBox() const { return tieHeight_; }
  QLineEdit* CoverBox() const { return cover_; }
  QLabel* CoverLabel() const { return coverLabel_; }
  QLabel* TieWarningLabel() const { return tieWarning_; }
  QLineEdit* ActualBox() const { return actual_; }
  QLabel* SettlementLabel() const { return settleLabel_; }
  // Why a number typed in a box was not taken, or what a credit means.
  QLabel* NumberHint() const { return numberHint_; }
  // The row the edit boxes show; -1 when none.
  int EditRow() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // A hidden tab is laid out at sizes of its own; the rows come back where the user left them.
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Layout();
  void EditField(ItemField field, const QString& text);
  void ShowCaption();
  void ShowGuideButton(const std::string& guide);
  void BindRows();
  // extrasFrom: the item whose unit and tie a copy keeps (an empty item for a new one).
  void AddFromDialog(const std::array<std::string, 4>& texts, const PlanItem& extrasFrom);
  void ClearEditArea();
  // Saves the plan; when its file had been deleted meanwhile, the plan list shows it again.
  void SavePlanFile();
  // After a command that saved: lists the plan again when the save recreated its file.
  void RelistIfRecreated(bool existed);
  // The rooms changed: tied quantities, totals and the room drop-down follow.
  void OnRoomsChanged();
  // shared: a tie's several rooms ("1,3") that the drop-down lists as one entry.
  void FillTieRooms(const std::string& shared = {});
  // Shows the selected item's unit and tie in their boxes.
  void ShowUnitAndTie(int row);
  void OnUnitEdited(const QString& text);
  void OnTieEdited();
  void SetRowsChanged(const std::vector<int>& rows);
  PlanStatePtr Snapshot() const;
  // Puts the change just made on the undo stack; changes with the same key in a
  // row (typing into one box of one item) undo as one.
  void Record(const QString& text, int mergeKey = -1);
  bool eventFilter(QObject* watched, QEvent* event) override;

  CMainFrame* frame_;
  CBrowserPage* page_;
  QPointer<CPlanListPage> listPage_;
  CPlan plan_;
  CPlanListCtrl* list_;
  QLineEdit* caption_;
  QLabel* totalLabel_;
  QGroupBox* group_;
  std::vector<QLabel*> labels_;
  QComboBox* category_;
  QLineEdit* material_;
  QLineEdit* price_;
  QLineEdit* quantity_;
  QLineEdit* total_;
  QTimer categoryTimer_;
  std::vector<std::pair<int, CSkinButton*>> buttons_;
  std::string guideText_;
  QSize listSize_;
  CRoomTable* roomTable_;
  QLabel* roomHint_;
  QLabel* roomSummary_;
  bool roomsShown_ = false;
  QLabel* unitLabel_;
  QComboBox* unit_;
  QLabel* tieLabel_;
  QComboBox* tieRoom_;
  QComboBox* tieMeasure_;
  QLabel* wasteLabel_;
  QLineEdit* waste_;
  QLabel* tieHeightLabel_;
  QLineEdit* tieHeight_;
  QLabel* coverLabel_;
  QLineEdit* cover_;
  QLabel* coverUnit_;
  QLabel* tieWarning_;
  QLabel* settleLabel_;
  QLabel* actualLabel_;
  QLineEdit* actual_;
  QUndoStack* undo_;
  PlanStatePtr lastState_;
  bool restoring_ = false;
  // The row the edit boxes show, which every typed value goes to; -1 when none.
  int shownRow_ = -1;
  int keptScroll_ = -1;
  QLabel* numberHint_ = nullptr;
  bool checkClean_ = false;
};

// Drop-down behaviour of the original controls: no inline completion, nothing inserted on Enter.
void PlainDropDown(QComboBox* box);
// Replaces pasted TABs and line breaks by one space as they arrive.
void KeepOnOneLine(QLineEdit* edit);

// Opens a new editor tab for the plan, or brings forward the one it has.
CPlanEditorPage* OpenPlanEditor(CMainFrame* frame, const std::string& id, CPlanListPage* listPage);
// The editor tab's panel that holds the plan, or null.
CPlanEditorPage* FindPlanEditor(CMainFrame* frame, const std::string& id);
// Makes the editor's tab the current one.
void ShowPlanEditor(CMainFrame* frame, CPlanEditorPage* editor);

}  // namespace domivex
