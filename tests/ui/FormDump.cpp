#include "FormDump.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaProperty>
#include <QPushButton>
#include <QScrollArea>
#include <QSizePolicy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextStream>
#include <QToolBar>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace
{

QString quoted(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString sizeText(const QSize& s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

template <typename Enum> QString enumText(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(value));
}

template <typename Flags> QString flagsText(Flags value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Flags>().valueToKeys(int(value)));
}

QString policyText(const QSizePolicy& p)
{
    return QStringLiteral("%1/%2 stretch %3/%4%5")
        .arg(enumText(p.horizontalPolicy()), enumText(p.verticalPolicy()))
        .arg(p.horizontalStretch())
        .arg(p.verticalStretch())
        .arg(p.hasHeightForWidth() ? QStringLiteral(" heightForWidth") : QString());
}

QString paletteText(const QPalette& palette)
{
    QStringList colours;
    for (int role = 0; role < QPalette::NColorRoles; ++role)
        colours << palette.color(QPalette::Active, QPalette::ColorRole(role)).name(QColor::HexArgb);
    return colours.join(QLatin1Char(' '));
}

// The system's own family stands for whatever the machine's fonts make of it, so that a form reads alike on each.
QString fontText(QFont font)
{
    if (font.family() == QGuiApplication::font().family())
        font.setFamily(QStringLiteral("(system)"));
    return font.toString();
}

QString valueText(const QVariant& value)
{
    switch (int(value.type())) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::Double:
        return value.toString();
    case QMetaType::QString:
        return quoted(value.toString());
    case QMetaType::QStringList:
        return quoted(value.toStringList().join(QLatin1Char('|')));
    case QMetaType::QRect:
        return rectText(value.toRect());
    case QMetaType::QSize:
        return sizeText(value.toSize());
    case QMetaType::QPoint:
        return QStringLiteral("%1,%2").arg(value.toPoint().x()).arg(value.toPoint().y());
    case QMetaType::QSizePolicy:
        return policyText(value.value<QSizePolicy>());
    case QMetaType::QFont:
        return fontText(value.value<QFont>());
    case QMetaType::QPalette:
        return paletteText(value.value<QPalette>());
    case QMetaType::QCursor:
        return enumText(value.value<QCursor>().shape());
    case QMetaType::QIcon:
        return value.value<QIcon>().isNull() ? QStringLiteral("no icon") : QStringLiteral("an icon");
    case QMetaType::QPixmap: {
        const auto pixmap = value.value<QPixmap>();
        return pixmap.isNull() ? QStringLiteral("no picture") : QStringLiteral("picture ") + sizeText(pixmap.size());
    }
    case QMetaType::QKeySequence:
        return quoted(value.value<QKeySequence>().toString(QKeySequence::PortableText));
    case QMetaType::QLocale:
        return value.toLocale().name();
    case QMetaType::QColor:
        return value.value<QColor>().name(QColor::HexArgb);
    default:
        return QString::fromLatin1(value.typeName()) + QLatin1Char(' ') + value.toString();
    }
}

QString propertyText(const QMetaProperty& property, const QObject* object)
{
    const QVariant value = property.read(object);
    if (!property.isEnumType())
        return valueText(value);
    // Flags come as their own type, which holds an int.
    const int number = value.userType() == QMetaType::Int ? value.toInt() : *static_cast<const int*>(value.constData());
    const QMetaEnum enumerator = property.enumerator();
    return QString::fromLatin1(enumerator.isFlag() ? enumerator.valueToKeys(number)
                                                   : QByteArray(enumerator.valueToKey(number)));
}

// Told by the header line, by the geometry line or by the minimum and maximum sizes.
bool skipped(const char* name)
{
    static const QList<QByteArray> names { "objectName",   "geometry",      "pos",          "size",         "frameRect",
                                           "minimumWidth", "minimumHeight", "maximumWidth", "maximumHeight" };
    return names.contains(QByteArray(name));
}

// Qt's own inner objects (a scroll area's bars, a tool bar's buttons, a menu's action): the same whoever builds the
// form, so they are named only.
// A scroll area's viewport is Qt's, but what it shows is the form's own.
bool qtsOwn(const QObject* object)
{
    const QString name = object->objectName();
    if (name == QLatin1String("qt_scrollarea_viewport") && object->parent()
        && qstrcmp(object->parent()->metaObject()->className(), "QScrollArea") == 0)
        return false;
    return name.isEmpty() || name.startsWith(QLatin1String("qt_")) || name.startsWith(QLatin1Char('_'));
}

bool contains(const QLayout* layout, const QWidget* widget)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget || (item->layout() && contains(item->layout(), widget)))
            return true;
    }
    return false;
}

// Where a box, a grid or a resizing scroll area places a widget, the geometry comes from the fonts once it is shown,
// not from the form.
bool laidOut(const QWidget* widget)
{
    const QWidget* parent = widget->parentWidget();
    const auto* scrollArea = parent ? qobject_cast<const QScrollArea*>(parent->parentWidget()) : nullptr;
    if (scrollArea && scrollArea->widget() == widget)
        return scrollArea->widgetResizable();
    const QLayout* layout = parent ? parent->layout() : nullptr;
    return (qobject_cast<const QBoxLayout*>(layout) || qobject_cast<const QGridLayout*>(layout))
        && contains(layout, widget);
}

using Factory = std::function<std::unique_ptr<QObject>()>;

template <typename T> Factory factory()
{
    return [] { return std::unique_ptr<QObject>(new T); };
}

// Fresh objects of the classes the forms use, to tell what a form set; a class not listed is held against its base.
class Defaults final
{
public:
    const QObject* of(const QMetaObject* meta)
    {
        static const std::map<QByteArray, Factory> factories {
            { "QObject", factory<QObject>() },         { "QWidget", factory<QWidget>() },
            { "QDialog", factory<QDialog>() },         { "QMainWindow", factory<QMainWindow>() },
            { "QAction", factory<QAction>() },         { "QLabel", factory<QLabel>() },
            { "QLineEdit", factory<QLineEdit>() },     { "QComboBox", factory<QComboBox>() },
            { "QCheckBox", factory<QCheckBox>() },     { "QPushButton", factory<QPushButton>() },
            { "QListWidget", factory<QListWidget>() }, { "QStackedWidget", factory<QStackedWidget>() },
            { "QToolBar", factory<QToolBar>() },       { "QStatusBar", factory<QStatusBar>() },
            { "QMenuBar", factory<QMenuBar>() },       { "QMenu", factory<QMenu>() },
        };
        for (; meta; meta = meta->superClass()) {
            const QByteArray name(meta->className());
            auto made = m_made.find(name);
            if (made != m_made.end())
                return made->second.get();
            auto found = factories.find(name);
            if (found != factories.end())
                return m_made.emplace(name, found->second()).first->second.get();
        }
        return nullptr;
    }

private:
    std::map<QByteArray, std::unique_ptr<QObject>> m_made;
};

QString actionText(const QAction* action)
{
    if (action->isSeparator())
        return QStringLiteral("separator");
    if (action->menu())
        return QStringLiteral("menu:") + action->menu()->objectName();
    return action->objectName().isEmpty() ? quoted(action->text()) : action->objectName();
}

QString widgetName(const QWidget* widget)
{
    if (!widget)
        return QStringLiteral("none");
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    const QWidget* parent = widget->parentWidget();
    return QString::fromLatin1(widget->metaObject()->className()) + QStringLiteral(" in ")
        + (parent ? widgetName(parent) : QStringLiteral("nothing"));
}

class Dumper final
{
public:
    explicit Dumper(QString* text)
        : m_out(text)
    {
    }

    void object(const QObject* object, int depth)
    {
        const QString indent(depth * 2, QLatin1Char(' '));
        m_out << indent << object->metaObject()->className() << ' ' << quoted(object->objectName()) << '\n';
        if (depth > 0 && qtsOwn(object))
            return;
        const QString detail = indent + QStringLiteral("  . ");
        properties(object, detail);
        if (auto* widget = qobject_cast<const QWidget*>(object))
            widgetDetails(widget, detail);
        // Only the layouts a form can make: those of Qt's own widgets do not list their items.
        if (qobject_cast<const QBoxLayout*>(object) || qobject_cast<const QGridLayout*>(object))
            layoutDetails(static_cast<const QLayout*>(object), detail);

        QObjectList children = object->children();
        std::stable_sort(children.begin(), children.end(),
                         [](const QObject* a, const QObject* b) { return a->objectName() < b->objectName(); });
        for (const QObject* child : qAsConst(children))
            this->object(child, depth + 1);
    }

    void tabOrder(const QWidget* top)
    {
        m_out << "tab order:";
        for (const QWidget* widget = top->nextInFocusChain(); widget && widget != top;
             widget = widget->nextInFocusChain()) {
            if (widget->focusPolicy() & Qt::TabFocus)
                m_out << ' ' << widgetName(widget);
        }
        m_out << '\n';
    }

private:
    void properties(const QObject* object, const QString& detail)
    {
        const QObject* fresh = m_defaults.of(object->metaObject());
        const QMetaObject* meta = object->metaObject();
        const bool layout = qobject_cast<const QLayout*>(object);
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (!property.isReadable() || !property.isWritable() || skipped(property.name()))
                continue;
            // The layout's own line tells them, side by side.
            if (layout && (qstrcmp(property.name(), "margin") == 0 || qstrcmp(property.name(), "spacing") == 0))
                continue;
            const QString value = propertyText(property, object);
            const int freshIndex = fresh ? fresh->metaObject()->indexOfProperty(property.name()) : -1;
            if (freshIndex >= 0 && value == propertyText(fresh->metaObject()->property(freshIndex), fresh))
                continue;
            m_out << detail << property.name() << ' ' << value << '\n';
        }
        for (const QByteArray& name : object->dynamicPropertyNames())
            m_out << detail << "dynamic " << name << ' ' << valueText(object->property(name)) << '\n';
    }

    void widgetDetails(const QWidget* widget, const QString& detail)
    {
        if (laidOut(widget))
            m_out << detail << "geometry from the layout\n";
        else
            m_out << detail << "geometry " << rectText(widget->geometry()) << '\n';
        if (widget->isHidden())
            m_out << detail << "hidden\n";
        if (!widget->actions().isEmpty()) {
            m_out << detail << "actions";
            for (const QAction* action : widget->actions())
                m_out << ' ' << actionText(action);
            m_out << '\n';
        }
        if (auto* window = qobject_cast<const QMainWindow*>(widget)) {
            m_out << detail << "central " << widgetName(window->centralWidget()) << ", menu bar "
                  << widgetName(window->menuWidget()) << ", status bar "
                  << widgetName(window->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly)) << '\n';
            for (QToolBar* bar : window->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
                m_out << detail << "tool bar " << widgetName(bar) << " in " << enumText(window->toolBarArea(bar))
                      << (window->toolBarBreak(bar) ? ", after a break" : "") << '\n';
            }
        }
        if (auto* pages = qobject_cast<const QStackedWidget*>(widget)) {
            m_out << detail << "pages";
            for (int i = 0; i < pages->count(); ++i)
                m_out << ' ' << widgetName(pages->widget(i));
            m_out << '\n';
        }
        if (auto* combo = qobject_cast<const QComboBox*>(widget)) {
            m_out << detail << "items";
            for (int i = 0; i < combo->count(); ++i)
                m_out << ' ' << quoted(combo->itemText(i));
            m_out << '\n';
        }
        if (auto* list = qobject_cast<const QListWidget*>(widget)) {
            m_out << detail << "rows";
            for (int i = 0; i < list->count(); ++i)
                m_out << ' ' << quoted(list->item(i)->text());
            m_out << '\n';
        }
        if (auto* label = qobject_cast<const QLabel*>(widget); label && label->buddy())
            m_out << detail << "buddy " << widgetName(label->buddy()) << '\n';
        if (widget->layout())
            m_out << detail << "layout " << widget->layout()->objectName() << '\n';
    }

    void layoutDetails(const QLayout* layout, const QString& detail)
    {
        const QMargins m = layout->contentsMargins();
        m_out << detail << "margins " << m.left() << ',' << m.top() << ',' << m.right() << ',' << m.bottom()
              << ", spacing " << layout->spacing() << '\n';
        auto* box = qobject_cast<const QBoxLayout*>(layout);
        auto* grid = qobject_cast<const QGridLayout*>(layout);
        if (grid) {
            m_out << detail << grid->rowCount() << " rows, " << grid->columnCount() << " columns, spacing "
                  << grid->horizontalSpacing() << " across, " << grid->verticalSpacing() << " down\n";
            m_out << detail << "row stretch";
            for (int row = 0; row < grid->rowCount(); ++row)
                m_out << ' ' << grid->rowStretch(row);
            m_out << ", column stretch";
            for (int column = 0; column < grid->columnCount(); ++column)
                m_out << ' ' << grid->columnStretch(column);
            m_out << '\n';
        }
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            m_out << detail << "item " << i;
            if (grid) {
                int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
                grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
                m_out << " at " << row << ',' << column << " span " << rowSpan << 'x' << columnSpan;
            }
            if (box)
                m_out << " stretch " << box->stretch(i);
            if (item->alignment())
                m_out << " aligned " << flagsText(item->alignment());
            if (item->widget()) {
                m_out << ": widget " << widgetName(item->widget());
            } else if (item->layout()) {
                m_out << ": layout " << item->layout()->objectName();
            } else if (QSpacerItem* spacer = item->spacerItem()) {
                const QSizePolicy policy = spacer->sizePolicy();
                m_out << ": spacer " << sizeText(spacer->sizeHint()) << ' ' << enumText(policy.horizontalPolicy())
                      << '/' << enumText(policy.verticalPolicy());
            }
            m_out << '\n';
        }
    }

    QTextStream m_out;
    Defaults m_defaults;
};

} // namespace

QString formDump(const QWidget* top)
{
    QString text;
    {
        Dumper dumper(&text);
        dumper.object(top, 0);
        dumper.tabOrder(top);
    }
    return text;
}
