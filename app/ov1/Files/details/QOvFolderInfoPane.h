// The pale banner under the details list that tells of the current folder's
// deleted items and carries the link that shows or hides them. It slides
// open and shut by animating its fixed height. The details widget owns it,
// sets its text and handles its link; GUI thread only.
#pragma once

#include <QFrame>

class QLabel;
class QResizeEvent;
class QTimerEvent;

class QOvFolderInfoPane : public QFrame
{
    Q_OBJECT

public:
    explicit QOvFolderInfoPane(QWidget* parent = nullptr);

    // The owner sets the banner's text here, then calls updateHeight.
    QLabel* label() const { return m_label; }

    // Measures the full height for the current width: applied at once when
    // no animation runs, else it sets the animation's step.
    void updateHeight();
    // Opens the pane: sliding from height 0 when animated, at full height
    // at once otherwise.
    void showPane(bool animated);
    // Starts sliding the pane shut; it hides itself when closed.
    void collapse();
    // Hidden at once, at height 0, no animation running.
    void hidePane();
    // One step of the running animation (the animation timer's tick).
    void tick();

    bool isAnimating() const { return m_timer != -1; }
    bool isCollapsing() const { return m_collapsing; }
    int currentHeight() const { return m_currentHeight; }
    int fullHeight() const { return m_fullHeight; }
    int step() const { return m_step; }

signals:
    void sig_linkActivated();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void startTimer();
    void stopTimer();
    void applyHeight(int height);

    QLabel* m_label;
    bool m_collapsing = false;
    int m_currentHeight = 0;
    int m_fullHeight = 0;
    int m_step = 0;
    int m_timer = -1;
};
