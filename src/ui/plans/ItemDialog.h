#pragma once
// Asks for a new or copied item's category, material, unit price and quantity.
#include <QDialog>
#include <array>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

namespace domivex {

class CItemDialog : public QDialog {
  Q_OBJECT
 public:
  // texts: category, material, unit price, quantity (GBK); categories: the guide names.
  CItemDialog(const std::array<std::string, 4>& texts, const std::vector<std::string>& categories, QWidget* parent);
  const std::array<std::string, 4>& Texts() const { return texts_; }
  QComboBox* CategoryBox() const { return category_; }
  QLineEdit* Field(int i) const { return fields_[i]; }  // 1 material, 2 price, 3 quantity
  QLabel* Hint() const { return hint_; }

 public slots:
  void accept() override;

 private:
  QComboBox* category_;
  QLabel* hint_ = nullptr;
  std::array<QLineEdit*, 4> fields_{};
  std::array<std::string, 4> texts_;
  std::array<QString, 4> shown_;
};

}  // namespace domivex
