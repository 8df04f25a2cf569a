/*
 * Turns a room's sizes or typed figures into a material quantity and an item to insert. The
 * constructor measures the plan's rooms; choosing one fills the size boxes on all tabs together.
 * An edit, a change of tab or a change of room leads to Recalculate, which reads the current tab's
 * boxes, calls that tab's calculator and shows either the result with its working or a hint. With
 * a room chosen, TieFor also works out in decimals how much one unit covers, so that the inserted
 * quantity can follow the room. Accepting recalculates once more and builds the item from that
 * result.
 */
#include "plans/CalculatorDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/Decimal.h"
#include "common/GbkQt.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "common/Skin.h"
#include "plans/Money.h"
#include "plans/NumberHints.h"
#include "plans/Plan.h"
#include "plans/Rooms.h"

namespace domivex {

namespace {

// In the order of Kind, whose values index it when the tabs are made. The texts are UTF-8, not
// GBK.
const char* const kTabNames[] = {"地砖", "墙砖", "乳胶漆", "墙纸", "地板", "踢脚线"};

// Boxes whose blank means none: no joint, no openings, no waste, no repeat.
// Wallpaper takes the perimeter or the wall area, so either may stay blank.
bool BlankIsZero(CCalculatorDialog::Kind kind, CCalculatorDialog::Field field) {
  using D = CCalculatorDialog;
  switch (field) {
    case D::Openings:
    case D::Ceiling:
    case D::Joint:
    case D::Waste:
    case D::Repeat:
    case D::DoorWidths: return true;
    case D::Perimeter: return kind == D::Wallpaper;
    // For paint a blank wall area counts as zero, since the ceiling box is a second source of
    // area.
    case D::Area: return kind == D::Wallpaper || kind == D::Paint;
    default: return false;
  }
}

// The plan's strings are GBK while the widgets take QString. Literals in this file are UTF-8, so G
// converts those that go into an item.
QString Q(const std::string& gbk) { return Gbk::ToQString(gbk); }
std::string G(const char* utf8) { return Gbk::FromUtf8(utf8); }

// A size as the boxes show it: two decimals at most, blank for none.
QString SizeText(double value) { return value > 0 ? Q(FormatMeasure(value)) : QString(); }

}  // namespace

CCalculatorDialog::CCalculatorDialog(const CPlan& plan, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("材料计算器"));
  setFont(skin::NormalFont());
  skin::FillBackground(this);

  for (const PlanRoom& room : plan.roomList) {
    RoomChoice choice;
    choice.id = room.id;
    choice.name = room.name;
    const RoomAreas areas = MeasureRoom(room);
    double length = 0, width = 0, height = 0;
    // Length and width must be above zero as well as readable; for the height, reading it is the
    // only test made here.
    choice.valid = areas.valid && ReadSize(room.length, length) && ReadSize(room.width, width) &&
                   ReadSize(room.height, height) && length > 0 && width > 0;
    if (choice.valid) {
      choice.shape = {length, width, height};
      choice.floor = areas.floor;
      choice.perimeter = areas.perimeter;
      // The walls before doors and windows come off: the calculators take those off themselves.
      choice.walls = areas.perimeter * height;
      // The openings are the gap between the two wall figures. With a perimeter of 14 and a height
      // of 2.5 the full walls are 35; if MeasureRoom gives 31, the openings are 4.
      choice.openings = choice.walls - areas.walls;
    }
    // Rooms with incomplete sizes are kept too, so that entry i of the room box stays rooms_[i -
    // 1].
    rooms_.push_back(choice);
  }

  auto* layout = new QVBoxLayout(this);
  auto* roomRow = new QHBoxLayout;
  auto* roomLabel = new QLabel(QStringLiteral("房间(&R)"), this);
  roomBox_ = new QComboBox(this);
  roomLabel->setBuddy(roomBox_);
  roomBox_->addItem(QStringLiteral("不选房间,自己填写"));
  auto* model = qobject_cast<QStandardItemModel*>(roomBox_->model());
  for (const RoomChoice& choice : rooms_) {
    if (choice.valid) {
      roomBox_->addItem(Q(choice.name) + QStringLiteral(" (") + Q(FormatMeasure(choice.shape.length)) +
                        QStringLiteral(" × ") + Q(FormatMeasure(choice.shape.width)) + QStringLiteral(" × ") +
                        Q(FormatMeasure(choice.shape.height)) + QStringLiteral(" 米)"));
    } else {
      // Listed so that the user sees why it cannot be chosen; keyboard and mouse skip it.
      roomBox_->addItem(Q(choice.name) + QStringLiteral(" (尺寸不全)"));
      // The entry just added is the last row. If the model is of another type the entry stays
      // selectable, and FillFromRoom then treats it as no room.
      if (model) model->item(roomBox_->count() - 1)->setEnabled(false);
    }
  }
  roomRow->addWidget(roomLabel);
  roomRow->addWidget(roomBox_, 1);
  layout->addLayout(roomRow);

  tabs_ = new QTabWidget(this);
  // Tab k must hold the page of Kind k, because CurrentKind casts the tab index straight back.
  for (int k = 0; k < KindCount; ++k) tabs_->addTab(MakePage(static_cast<Kind>(k)), QString::fromUtf8(kTabNames[k]));
  layout->addWidget(tabs_);

  resultLabel_ = new QLabel(this);
  resultLabel_->setFont(skin::BoldFont());
  resultLabel_->setWordWrap(true);
  workingLabel_ = new QLabel(this);
  workingLabel_->setWordWrap(true);
  workingLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  workingLabel_->setMinimumHeight(36);
  workingLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  tieNote_ = new QLabel(this);
  tieNote_->setWordWrap(true);
  layout->addWidget(resultLabel_);
  layout->addWidget(workingLabel_);
  layout->addWidget(tieNote_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  insert_ = new QPushButton(QStringLiteral("插入项目"), this);
  insert_->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  buttons->addWidget(insert_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(insert_, &QPushButton::clicked, this, &CCalculatorDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Activated also when the same room is picked again, to refill boxes the user changed.
  connect(roomBox_, &QComboBox::currentIndexChanged, this, &CCalculatorDialog::FillFromRoom);
  // These connections come after the entries and tabs are in place: adding the first one already
  // changes the current index, and the slots end in Recalculate, which needs the tabs, the boxes
  // and the labels. Picking a different room fills the boxes twice, with the same outcome.
  connect(roomBox_, &QComboBox::activated, this, &CCalculatorDialog::FillFromRoom);
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { Recalculate(); });

  setMinimumWidth(480);
  // Sets the first hint and the state of the insert button before the dialog is shown.
  Recalculate();
  // Straight to the sizes when there is no room to choose.
  if (rooms_.empty()) {
    Box(FloorTiles, Area)->setFocus();
  } else {
    roomBox_->setFocus();
  }
}

QWidget* CCalculatorDialog::MakePage(Kind kind) {
  // Made without a parent, because addTab takes ownership of the page.
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // This switch decides which boxes a calculator has; the other entries of boxes_ stay null.
  // Measures of the room start blank, while sizes of the material start with a usual value that
  // the user can change.
  switch (kind) {
    case FloorTiles:
    case WallTiles:
      AddBox(kind, Area, kind == FloorTiles ? "地面面积(平方米)" : "墙面面积(平方米)", "", form);
      if (kind == WallTiles) AddBox(kind, Openings, "扣除门窗(平方米)", "", form);
      AddBox(kind, Length, "瓷砖长度(毫米)", kind == FloorTiles ? "600" : "300", form);
      AddBox(kind, Width, "瓷砖宽度(毫米)", "600", form);
      AddBox(kind, Joint, "砖缝(毫米)", "0", form);
      AddBox(kind, Waste, "损耗(%)", "5", form);
      AddBox(kind, PerBox, "每箱片数", kind == FloorTiles ? "4" : "8", form);
      break;
    case Paint:
      AddBox(kind, Area, "墙面面积(平方米)", "", form);
      AddBox(kind, Ceiling, "顶面面积(平方米)", "", form);
      AddBox(kind, Openings, "扣除门窗(平方米)", "", form);
      AddBox(kind, Coats, "遍数", "2", form);
      AddBox(kind, Coverage, "每桶每遍可刷(平方米)", "35", form);
      break;
    case Wallpaper:
      AddBox(kind, Perimeter, "墙面周长(米)", "", form);
      AddBox(kind, Area, "或墙面面积(平方米)", "", form);
      AddBox(kind, Height, "层高(米)", "", form);
      AddBox(kind, RollWidth, "每卷宽度(米)", "0.53", form);
      AddBox(kind, RollLength, "每卷长度(米)", "10", form);
      AddBox(kind, Repeat, "花距(米)", "0", form);
      break;
    case Planks:
      AddBox(kind, Area, "地面面积(平方米)", "", form);
      AddBox(kind, Length, "地板长度(毫米)", "1200", form);
      AddBox(kind, Width, "地板宽度(毫米)", "200", form);
      AddBox(kind, Waste, "损耗(%)", "5", form);
      AddBox(kind, PerBox, "每箱块数", "8", form);
      // Exists for this tab alone. It is read without a null check, which holds because the pages
      // are built before the first Recalculate.
      bySquareMetre_ = new QCheckBox(QStringLiteral("按平方米计价(整箱)"), page);
      form->addRow(QString(), bySquareMetre_);
      connect(bySquareMetre_, &QCheckBox::toggled, this, [this] { Recalculate(); });
      break;
    case Skirting:
      AddBox(kind, Perimeter, "周长(米)", "", form);
      AddBox(kind, DoorWidths, "扣除门洞宽度(米)", "", form);
      AddBox(kind, PieceLength, "每根长度(米)", "2.4", form);
      AddBox(kind, Waste, "损耗(%)", "5", form);
      break;
    case KindCount: break;
  }
  return page;
}

QLineEdit* CCalculatorDialog::AddBox(Kind kind, Field field, const char* label, const char* value, QFormLayout* form) {
  auto* box = new QLineEdit(QString::fromUtf8(value));
  box->setMaxLength(20);
  AddNumberHints(box, NumberKind::Quantity);
  // textChanged also fires for text set by code, so filling_ keeps FillFromRoom from calculating
  // after each box on a mix of old and new sizes. textEdited fires only for the user's own
  // changes, which is what edited_ has to record.
  connect(box, &QLineEdit::textChanged, this, [this] {
    if (!filling_) Recalculate();
  });
  connect(box, &QLineEdit::textEdited, this, [this] { edited_ = true; });
  form->addRow(QString::fromUtf8(label), box);
  boxes_[kind][field] = box;
  return box;
}

CCalculatorDialog::Kind CCalculatorDialog::CurrentKind() const { return static_cast<Kind>(tabs_->currentIndex()); }

void CCalculatorDialog::SetCurrentKind(Kind kind) { tabs_->setCurrentIndex(kind); }

void CCalculatorDialog::FillFromRoom(int index) {
  // Entry 0, an index of -1 and a room with incomplete sizes all count as no room. The order of
  // the tests matters, as the last one reads rooms_[index - 1].
  if (index <= 0 || index > static_cast<int>(rooms_.size()) || !rooms_[index - 1].valid) {
    // Back to typed figures: the boxes keep what they hold, the working no longer names the room.
    shape_ = {};
    roomName_.clear();
    roomId_.clear();
    filled_.clear();
    Recalculate();
    return;
  }
  const RoomChoice& room = rooms_[index - 1];
  shape_ = room.shape;
  roomName_ = room.name;
  roomId_ = room.id;
  filling_ = true;
  Box(FloorTiles, Area)->setText(SizeText(room.floor));
  Box(WallTiles, Area)->setText(SizeText(room.walls));
  Box(WallTiles, Openings)->setText(SizeText(room.openings));
  Box(Paint, Area)->setText(SizeText(room.walls));
  Box(Paint, Ceiling)->setText(SizeText(room.floor));
  Box(Paint, Openings)->setText(SizeText(room.openings));
  Box(Wallpaper, Perimeter)->setText(SizeText(room.perimeter));
  // Wallpaper works from the perimeter or the wall area, so an area typed earlier must not stand
  // beside the room's perimeter.
  Box(Wallpaper, Area)->clear();
  Box(Wallpaper, Height)->setText(SizeText(room.shape.height));
  Box(Planks, Area)->setText(SizeText(room.floor));
  Box(Skirting, Perimeter)->setText(SizeText(room.perimeter));
  filled_.clear();
  // The texts are read back from the boxes, blanks included, for TieFor to compare with later.
  // These five fields cover all the boxes set above. Material sizes and waste are left out, so
  // changing those does not cost the item its tie.
  for (Kind kind : {FloorTiles, WallTiles, Paint, Wallpaper, Planks, Skirting}) {
    for (Field field : {Area, Openings, Ceiling, Perimeter, Height}) {
      if (QLineEdit* box = Box(kind, field)) filled_.emplace_back(box, box->text());
    }
  }
  filling_ = false;
  Recalculate();
}

double CCalculatorDialog::Value(Kind kind, Field field) const {
  const QLineEdit* box = Box(kind, field);
  // A box the calculator does not have reads as 0. ReadCalcInput is told whether a blank means
  // none or a figure still to be typed.
  return box ? ReadCalcInput(Gbk::FromQString(box->text()), BlankIsZero(kind, field)) : 0;
}

void CCalculatorDialog::Recalculate() {
  const Kind kind = CurrentKind();
  auto v = [this, kind](Field field) { return Value(kind, field); };
  switch (kind) {
    case FloorTiles:
    case WallTiles:
      // The inputs go in by position, here and in the cases below, so their order must follow the
      // members of the calculator's input struct.
      result_ = CalculateTiles({kind == WallTiles, v(Area), v(Openings), v(Length), v(Width), v(Joint), v(Waste),
                                v(PerBox), shape_});
      break;
    case Paint: result_ = CalculatePaint({v(Area), v(Ceiling), v(Openings), v(Coats), v(Coverage), shape_}); break;
    case Wallpaper:
      result_ = CalculateWallpaper({v(Perimeter), v(Area), v(Height), v(RollWidth), v(RollLength), v(Repeat), shape_});
      break;
    case Planks:
      result_ = CalculatePlanks({v(Area), v(Length), v(Width), v(Waste), v(PerBox), bySquareMetre_->isChecked(), shape_});
      break;
    case Skirting: result_ = CalculateSkirting({v(Perimeter), v(DoorWidths), v(PieceLength), v(Waste), shape_}); break;
    case KindCount: break;
  }
  ItemTie tie;
  QString note;
  // When TieFor refuses, it may leave its reason in note, which is shown as it is; success
  // replaces it with the message that the quantity follows the room.
  if (result_.ok && TieFor(kind, tie, note)) {
    note = QStringLiteral("插入后数量随“%1”的尺寸变化").arg(Q(roomName_));
  }
  tieNote_->setText(result_.ok ? note : QString());
  if (result_.ok) {
    QString text = QStringLiteral("共需 ") + Q(FormatQuantity(result_.quantity)) + QLatin1Char(' ') + Q(result_.unit);
    if (!result_.secondUnit.empty()) {
      text += QStringLiteral(" · ") + Q(FormatQuantity(result_.second)) + QLatin1Char(' ') + Q(result_.secondUnit);
    }
    resultLabel_->setStyleSheet(QString());
    resultLabel_->setText(text);
    workingLabel_->setText(Q(result_.working));
  } else {
    // Before anything is typed the hint only says what to fill in; red is for a mistake.
    resultLabel_->setStyleSheet(edited_ ? QStringLiteral("color: #c01818;") : QStringLiteral("color: #505050;"));

    resultLabel_->setText(Q(result_.hint));
    workingLabel_->clear();
  }
  insert_->setEnabled(result_.ok);
}

// Builds on result_, so `kind` must be the one Recalculate last ran for; accept sees to that.
CalculatedItem CCalculatorDialog::ItemFor(Kind kind) const {
  CalculatedItem item;
  // The second figure is boxes for tiles and planks, strips for wallpaper and pieces for skirting;
  // paint does not use it.
  const std::string boxes = FormatQuantity(result_.second);
  auto size = [this, kind] {
    return FormatQuantity(Value(kind, Length)) + G("×") + FormatQuantity(Value(kind, Width));
  };
  switch (kind) {
    case FloorTiles:
    case WallTiles:
      item.category = G("瓷砖");
      // With tiles of 600 by 600 and 12 boxes, the floor text reads "600×600 地砖 (12 箱)".
      item.material = size() + G(kind == FloorTiles ? " 地砖 (" : " 墙砖 (") + boxes + G(" 箱)");
      break;
    case Paint:
      item.category = G("墙面乳胶漆");
      item.material = G("乳胶漆 ") + FormatQuantity(Value(kind, Coats)) + G(" 遍 (每桶每遍 ") +
                      FormatQuantity(Value(kind, Coverage)) + G(" ㎡)");
      break;
    case Wallpaper:
      item.category = G("墙纸");
      item.material = G("墙纸 ") + FormatQuantity(Value(kind, RollWidth)) + G("×") +
                      FormatQuantity(Value(kind, RollLength)) + G(" 米 (") + boxes + G(" 幅)");
      break;
    case Planks:
      item.category = G("地板");
      item.material = size() + G(" 地板 (") + boxes + G(" 箱)");
      break;
    case Skirting:
      item.category = G("踢脚线");
      item.material = G("踢脚线 ") + FormatQuantity(Value(kind, PieceLength)) + G(" 米/根 (") + boxes + G(" 根)");
      break;
    case KindCount: break;
  }
  if (!roomName_.empty()) item.material = roomName_ + " " + item.material;
  item.quantity = FormatQuantity(result_.quantity);
  item.unit = result_.unit;
  QString note;
  // Recalculate has already shown the note, so it is dropped here. TieFor may fill part of the tie
  // before it fails, so item.tie counts only when tied is true.
  item.tied = TieFor(kind, item.tie, note);
  return item;
}

bool CCalculatorDialog::ExactValue(Kind kind, Field field, Decimal& value) const {
  const QLineEdit* box = Box(kind, field);
  if (!box) return false;
  // Reads the text itself and not the double from Value, so a figure such as 0.53 keeps its
  // decimal digits in the tie. A blank gives zero only where BlankIsZero allows it.
  const std::string text = Trim(AsciiNumberText(Gbk::FromQString(box->text())));
  if (text.empty() && BlankIsZero(kind, field)) {
    value = Decimal();
    return true;
  }
  return Decimal::ReadWhole(text, value);
}

bool CCalculatorDialog::TieFor(Kind kind, ItemTie& tie, QString& note) const {
  note.clear();
  // Typed figures without a room have nothing to follow, so there is no note either.
  if (roomId_.empty()) return false;
  // Figures typed over the room's are the user's: they would be lost at the room's next change.
  for (const auto& [box, text] : filled_) {
    // filled_ holds boxes of all tabs. Looking them up in this kind's row limits the check to the
    // calculator in use, so a size changed on another tab does not matter.
    for (int f = 0; f < FieldCount; ++f) {
      // Paint without the ceiling is the walls alone, which a tie gives as well.
      const bool noCeiling = kind == Paint && f == Ceiling && Value(kind, Ceiling) == 0;
      // The comparison is of texts, not values: 12 changed to 12.0 also counts as the user's own
      // figure.
      if (boxes_[kind][f] == box && box->text() != text && !noCeiling) {
        note = QStringLiteral("尺寸已改动,插入后数量不随房间变化");
        return false;
      }
    }
  }
  using R = Decimal::Rounding;
  Decimal a, b, c, d, cover;
  // Each call starts from a fresh tie, so nothing stays from an earlier kind or room.
  tie = ItemTie{roomId_, RoomMeasure::None, 0};
  // A tile or plank with its joint, in square metres: (L + joint) × (W + joint) ÷ 1e6.
  auto pieceArea = [&](bool joint) {
    // A 600 × 600 tile with a joint of 2 gives 602 × 602 = 362404 square millimetres, which
    // shifted by six places is 0.362404 square metres. The chain stops at the first step that
    // fails, and cover is then not to be used.
    return ExactValue(kind, Length, a) && ExactValue(kind, Width, b) &&
           (!joint || (ExactValue(kind, Joint, c) && Decimal::Add(a, c, a) && Decimal::Add(b, c, b))) &&
           Decimal::Multiply(a, b, d) && d.Shifted(6, cover);
  };
  bool ok = false;
  switch (kind) {
    case FloorTiles:
    case WallTiles:
      tie.measure = kind == FloorTiles ? RoomMeasure::Floor : RoomMeasure::Walls;
      // Waste travels as its own percentage and is not worked into the cover. Paint and wallpaper
      // have no waste box and leave it at its initial value.
      tie.wastePercent = Value(kind, Waste);
      ok = pieceArea(true);
      break;
    case Paint:
      // Buckets = area × coats ÷ (per bucket per coat): a bucket covers coverage ÷ coats.
      tie.measure = Value(kind, Ceiling) > 0 ? RoomMeasure::WallsAndCeiling : RoomMeasure::Walls;
      // With 35 per bucket and 2 coats a bucket covers 17.5 square metres. Some quotients do not
      // end, so six places are kept: 35 ÷ 3 becomes 11.666667.
      ok = ExactValue(kind, Coverage, a) && ExactValue(kind, Coats, b) && Decimal::Divide(a, b, 6, R::HalfAwayFromZero, cover);
      break;
    case Wallpaper:
      // Metres of wall one roll covers: its width × the whole strips it gives; strips = ⌈run ÷ width⌉
      // and rolls = ⌈strips ÷ per roll⌉ come to ⌈run ÷ (width × per roll)⌉.
      tie.measure = RoomMeasure::Perimeter;
      // With a height of 2.8, no repeat and a roll of 10 by 0.53, 10 ÷ 2.8 rounds down to 3 strips
      // and a roll covers 3 × 0.53 = 1.59 metres of wall. A strip longer than the roll gives 0
      // strips and no tie. b holds the repeat first and the roll width afterwards.
      ok = ExactValue(kind, Height, a) && ExactValue(kind, Repeat, b) && Decimal::Add(a, b, a) &&
           ExactValue(kind, RollLength, c) && Decimal::Divide(c, a, 0, R::Down, d) && !d.IsZero() &&
           ExactValue(kind, RollWidth, b) && Decimal::Multiply(b, d, cover);
      break;
    case Planks:
      if (bySquareMetre_->isChecked()) {
        note = QStringLiteral("按整箱计价,插入后数量不随房间变化");
        return false;
      }
      tie.measure = RoomMeasure::Floor;
      tie.wastePercent = Value(kind, Waste);
      ok = pieceArea(false);
      break;
    case Skirting:
      // The tie measures the room's whole perimeter, so a typed deduction would be lost when the
      // room changes.
      if (Value(kind, DoorWidths) != 0) {
        note = QStringLiteral("扣除了门洞宽度,插入后数量不随房间变化");
        return false;
      }
      tie.measure = RoomMeasure::Perimeter;
      tie.wastePercent = Value(kind, Waste);
      // Perimeter and waste are enough here. The piece length plays no part in the tie, so the
      // cover is left unset below.
      ok = true;
      break;
    case KindCount: break;
  }
  // A decimal step that failed gives no tie and leaves the note empty.
  if (!ok) return false;
  if (kind != Skirting) tie.cover = cover.Exact();
  return true;
}

void CCalculatorDialog::accept() {
  // Enter on boxes that do not add up yet keeps the dialog open; the hint says why.
  Recalculate();
  if (!result_.ok) return;
  // Built before the base class closes the dialog, so Item() is complete for whoever reacts to the
  // accepted signal.
  item_ = ItemFor(CurrentKind());
  QDialog::accept();
}

}  // namespace domivex
