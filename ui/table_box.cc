/*
 * Shows a tree widget as a flat, single-selection list with several columns. The columns come from
 * "TableBox.Column" property elements: create builds and attaches the widget, and add_property
 * then appends each column both to columns_ and to the widget's header. The row accessors read the
 * widget's top-level items directly, so while no widget is attached they answer -1, 0 or an empty
 * string.
 */
#include "ui/table_box.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <pugixml.hpp>

#include "ui/text_measure.h"

namespace ui {
namespace {

constexpr int kDefaultColumnWidth = 100;

// Grid lines between cells, as report lists draw them.
class GridDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The default item is painted first, then a right and a bottom line in the palette's midlight
    // colour go over the cell; save and restore keep the pen from carrying over to later items.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

QString text_of(const pugi::xml_node& element, const char* attribute) {
    return QString::fromUtf8(element.attribute(attribute).value());
}

}  // namespace

bool TableBox::create(Box* parent, const pugi::xml_node& element) {
    Box::create(parent, element);
    // The widget is parented to the client widget of the nearest windowed ancestor, so it appears
    // inside that window.
    auto* tree = new QTreeWidget(parent_for_window());
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setItemDelegate(new GridDelegate(tree));
    // Columns start at zero, and add_column raises the count one at a time.
    tree->setColumnCount(0);
    // With stretching off, each section keeps the width that add_column gives it.
    tree->header()->setStretchLastSection(false);
    attach_window(tree);
    return true;
}

void TableBox::add_property(QStringView name, const pugi::xml_node& element) {
    if (name != u"TableBox.Column") return;
    const std::optional<int> width = parse_size_value(text_of(element, "width"));
    // A width that is missing, malformed or a keyword (negative) falls back to 100 pixels, while
    // "0" stays 0.
    add_column(text_of(element, "name"), width && *width >= 0 ? *width : kDefaultColumnWidth);
}

void TableBox::measure_content(int available_width, int available_height) {
    const QSize size =
        qt::measure_text(effective_font(), QString(), available_width, available_height);
    set_measured_size(size.width(), size.height());
}

QTreeWidget* TableBox::tree() const {
    return static_cast<QTreeWidget*>(widget());
}

int TableBox::add_row(const QStringList& cells) {
    QTreeWidget* list = tree();
    if (!list) return -1;
    list->addTopLevelItem(new QTreeWidgetItem(cells));
    // The new item is appended last, so its index is the count minus one: the third row answers 2.
    return list->topLevelItemCount() - 1;
}

void TableBox::clear_rows() {
    if (QTreeWidget* list = tree()) list->clear();
}

int TableBox::row_count() const {
    return tree() ? tree()->topLevelItemCount() : 0;
}

QString TableBox::cell(int row, int column) const {
    const QTreeWidgetItem* item = tree() ? tree()->topLevelItem(row) : nullptr;
    return item ? item->text(column) : QString();
}

int TableBox::selected_row() const {
    QTreeWidget* list = tree();
    // A current item that is not selected counts as no selection.
    if (!list || !list->currentItem() || !list->currentItem()->isSelected()) return -1;
    return list->indexOfTopLevelItem(list->currentItem());
}

Sides TableBox::window_border() const {
    // attach_window stores the widget before it calls set_border(window_border()), so tree() is
    // already set here.
    const int frame = tree()->frameWidth();
    return {frame, frame, frame, frame};
}

void TableBox::add_column(const QString& name, int width) {
    columns_.append(name);
    QTreeWidget* list = tree();
    if (!list) return;
    // columns_ has already grown, so the count and the labels include the new name, and its
    // section index is the size minus one.
    list->setColumnCount(static_cast<int>(columns_.size()));
    list->setHeaderLabels(columns_);
    list->header()->resizeSection(static_cast<int>(columns_.size()) - 1, width);
}

}  // namespace ui
