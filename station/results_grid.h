#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace station {

// A grid of text cells without fixed rows or columns, grid lines or scroll bars,
// whose cells are drawn by the owner: the grid prepares the background brush and
// its own font and colour, then hands each cell to the draw handler.
class TStringGrid : public QWidget {
  public:
    using DrawCellHandler =
        std::function<void(QPainter& canvas, int col, int row, const QRect& rect)>;

    TStringGrid(int colCount, int rowCount, QWidget* parent);

    int ColCount() const { return colCount_; }
    int RowCount() const { return rowCount_; }
    QString Cell(int col, int row) const;
    void SetCell(int col, int row, const QString& text);

    int ColWidth(int col) const;
    void SetColWidth(int col, int width);
    int DefaultRowHeight() const { return rowHeight_; }
    void SetDefaultRowHeight(int height);
    QRect CellRect(int col, int row) const;

    // The colour of the grid's own font.
    void SetFontColor(const QColor& color);
    QColor FontColor() const { return fontColor_; }
    void SetOnDrawCell(DrawCellHandler handler) { onDrawCell_ = std::move(handler); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int colCount_;
    int rowCount_;
    int rowHeight_ = 24;
    std::vector<int> colWidths_;
    std::vector<QString> cells_;
    QColor fontColor_ = Qt::black;
    DrawCellHandler onDrawCell_;
};

}  // namespace station
