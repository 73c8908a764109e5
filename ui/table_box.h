// A report-style list with columns, each added by a "TableBox.Column" property
// element (attributes "name" and "width"). The control paints itself.
#pragma once

#include <QStringList>

#include "ui/box.h"

class QTreeWidget;

namespace ui {

class TableBox : public Box {
  public:
    bool create(Box* parent, const pugi::xml_node& element) override;
    void add_property(QStringView name, const pugi::xml_node& element) override;
    // As a label with no text.
    void measure_content(int available_width, int available_height) override;

    const QStringList& columns() const { return columns_; }
    QTreeWidget* tree() const;
    // Appends a row of cell texts and answers its index.
    int add_row(const QStringList& cells);
    void clear_rows();
    int row_count() const;
    QString cell(int row, int column) const;
    // The selected row, or -1.
    int selected_row() const;

  protected:
    Sides window_border() const override;

  private:
    void add_column(const QString& name, int width);

    QStringList columns_;
};

}  // namespace ui
