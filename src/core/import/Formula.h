#pragma once
// Formulas a workbook holds without their values (files written by scripts):
// the common ones are worked out — cell references, + − × ÷, parentheses,
// SUM and ROUND — so a price that is "=B3*1.1" is not taken for an empty cell.
#include <string>
#include <string_view>
#include <vector>

#include "import/ImportSheet.h"

namespace domivex {

struct SheetFormula {
  int row = 0, column = 0;
  std::string text;  // without the leading "="
  // Where the formula was written, for one shared by a range: references move with the cell.
  int anchorRow = 0, anchorColumn = 0;
  bool cached = false;  // the cell holds a value from the file (kept when this cannot be worked out)
};

// Works out the formulas and writes their values into the sheet as numbers.
// Cells whose formula cannot be worked out keep the file's value, or without
// one stay CellKind::Formula with the formula as their text.
void WorkOutFormulas(CImportSheet& sheet, const std::vector<SheetFormula>& formulas);

// Evaluates one formula against the sheet (no other formulas); false when it
// is not of the kinds above or refers to something that is no number.
bool EvaluateFormula(const CImportSheet& sheet, std::string_view formula, double& value);

// A number as a sheet shows it in General: 25 not 25.0, 0.1 not 0.10000000000000001.
std::string NumberText(double value);

}  // namespace domivex
