#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QColor>
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QWidget>

#include "app/accounts/accountmodel.h"
#include "global/error.h"
#include "parseurl/otpurl.h"

namespace app {

// A filled circle without outline.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    [[nodiscard]] QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// A one-line label that ends its text with "…" where it is wider than the label, instead of
// cutting a glyph at its edge or running under the card's buttons; text() stays whole.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr) : QLabel(parent) {}
    // The text as drawn at the label's present width.
    [[nodiscard]] QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One row of the account list: a card with a title (the code), a subtitle (the issuer) and a
// content area whose widgets are placed relative to its top-left corner, reaching up beside the
// title with negative positions. Its widgets are made once; filling a card changes only what differs.
class OtpCard : public QWidget {
    Q_OBJECT
public:
    // Which set of content widgets the card shows, in the drawing order of that kind.
    using Kind = AccountKind;

    explicit OtpCard(QWidget* parent = nullptr);

    // Top-left corner of the content area in card coordinates.
    [[nodiscard]] static QPoint contentOrigin();
    // Height of a card: the title, the subtitle and one button of content.
    [[nodiscard]] static int cardHeight();

    void setTitle(const QString& text);
    void setSubtitle(const QString& text);
    void setKind(Kind kind);
    void setAccountName(const QString& name);
    void setDotColor(const QColor& color);
    void setError(std::optional<global::Error> error);
    void setNextEnabled(bool enabled);
    // What a screen reader says of the card: the account and its code. A change reaches the
    // reader only while the card has the keyboard; the others change silently.
    void setSpokenName(const QString& name);
    [[nodiscard]] const QString& spokenName() const { return m_spoken; }
    // The buttons' names, each saying its account.
    void setActionNames(const QString& copy, const QString& next, const QString& remove, const QString& error);
    // The list's selected card takes the keyboard (Tab reaches it and then its buttons); the
    // others stay out of the Tab chain.
    void setCurrent(bool current);
    [[nodiscard]] bool isCurrent() const { return m_current; }
    // Presses the visible, enabled button `button` of this card; false when it cannot be pressed.
    bool press(QPushButton* button);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The list position the card shows; -1 when unused.
    [[nodiscard]] int64_t row() const { return m_row; }
    void setRow(int64_t row) { m_row = row; }
    // The code text the card was last filled with.
    std::string code;
    // The account the card was last filled with, by identity: its buttons act on this one.
    std::weak_ptr<parseurl::OtpURL> account;
    [[nodiscard]] const std::optional<global::Error>& error() const { return m_error; }

    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] ElidedLabel* subtitleLabel() const { return m_subtitle; }
    [[nodiscard]] ElidedLabel* accountName() const { return m_account; }
    [[nodiscard]] StatusDot* statusDot() const { return m_dot; }
    [[nodiscard]] QPushButton* errorButton() const { return m_errorBtn; }
    [[nodiscard]] QPushButton* copyButton() const { return m_copy; }
    [[nodiscard]] QPushButton* nextButton() const { return m_next; }
    [[nodiscard]] QPushButton* deleteButton() const { return m_delete; }

signals:
    void copyClicked();
    void nextClicked();
    void deleteClicked();
    void errorClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void placeInContent(QWidget* widget, QRect box);

    int64_t m_row = -1;
    bool m_current = false;
    QString m_spoken;
    Kind m_kind = Kind::none;
    std::optional<global::Error> m_error;
    QLabel* m_title;
    ElidedLabel* m_subtitle;
    ElidedLabel* m_account;
    StatusDot* m_dot;
    QPushButton* m_errorBtn;
    QPushButton* m_copy;
    QPushButton* m_next;
    QPushButton* m_delete;
};

}  // namespace app
