/*
 * Holds a fixed grid of text cells in row-major order and paints it cell by cell: each cell's
 * rectangle comes from summed column widths and a single row height, and the owner's draw handler
 * paints the cell's content. Setters repaint only what they change, and a paint skips cells
 * outside the dirty area.
 */
#include "station/results_grid.h"

#include <QPaintEvent>
#include <QPainter>

namespace station {

TStringGrid::TStringGrid(int colCount, int rowCount, QWidget* parent)
    : QWidget(parent),
      colCount_(colCount),
      rowCount_(rowCount),
      colWidths_(colCount, 64),
      cells_(static_cast<std::size_t>(colCount * rowCount)) {
    // The grid never takes the keyboard from the window that holds it.
    setFocusPolicy(Qt::NoFocus);
}

QString TStringGrid::Cell(int col, int row) const {
    if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_) return {};
    // In a grid of 3 columns, cell (2, 1) is element 1 * 3 + 2 = 5.
    return cells_[static_cast<std::size_t>(row * colCount_ + col)];
}

void TStringGrid::SetCell(int col, int row, const QString& text) {
    if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_) return;
    QString& cell = cells_[static_cast<std::size_t>(row * colCount_ + col)];
    // Setting the same text again causes no repaint.
    if (cell == text) return;
    cell = text;
    update(CellRect(col, row));
}

int TStringGrid::ColWidth(int col) const {
    return col >= 0 && col < colCount_ ? colWidths_[static_cast<std::size_t>(col)] : 0;
}

void TStringGrid::SetColWidth(int col, int width) {
    if (col < 0 || col >= colCount_) return;
    colWidths_[static_cast<std::size_t>(col)] = width;
    update();
}

void TStringGrid::SetDefaultRowHeight(int height) {
    rowHeight_ = height;
    update();
}

QRect TStringGrid::CellRect(int col, int row) const {
    int left = 0;
    // The left edge is the sum of the widths of the columns before it: with widths 64 and 64,
    // column 2 starts at 128, and with row height 24, row 3 starts at 72.
    for (int c = 0; c < col && c < colCount_; ++c) left += colWidths_[static_cast<std::size_t>(c)];
    return QRect(left, row * rowHeight_, ColWidth(col), rowHeight_);
}

void TStringGrid::SetFontColor(const QColor& color) {
    fontColor_ = color;
    update();
}

void TStringGrid::paintEvent(QPaintEvent* event) {
    QPainter canvas(this);
    const QColor background = palette().color(QPalette::Active, QPalette::Base);
    canvas.fillRect(rect(), background);
    for (int row = 0; row < rowCount_; ++row) {
        for (int col = 0; col < colCount_; ++col) {
            const QRect cell = CellRect(col, row);
            // Only cells that touch the area being repainted are handed to the handler.
            if (!cell.intersects(event->rect())) continue;
            // Saving and restoring the painter keeps a handler's changes to pen, brush or clip
            // from reaching the next cell.
            canvas.save();
            canvas.setClipRect(cell);
            canvas.setBrush(background);
            canvas.setFont(font());
            canvas.setPen(fontColor_);
            // With no handler set, the cell shows only the background.
            if (onDrawCell_) onDrawCell_(canvas, col, row, cell);
            canvas.restore();
        }
    }
}

}  // namespace station
