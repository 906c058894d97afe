// The small shared views, offscreen, through their widgets.
#include "foundation/ui/avatar.h"
#include "foundation/ui/future_builder.h"
#include "foundation/ui/global_key.h"
#include "foundation/ui/images.h"
#include "foundation/ui/radio_row.h"
#include "foundation/theme/refresh_wrapper.h"
#include "foundation/ui/svg_image.h"
#include "foundation/ui/unread_badge.h"
#include "foundation/util/helpers.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "testing/free_port.h"
#include "testing/log_capture.h"
#include "testing/pump.h"

#include <QBuffer>
#include <QLabel>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

namespace zr {
namespace {

using testing::pumpUntil;

// The widget's own pixels, over nothing.
QImage render(QWidget* w) {
  QImage img(w->size(), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

QByteArray pngOf(QColor colour, int size = 4) {
  QImage img(size, size, QImage::Format_ARGB32);
  img.fill(colour);
  QByteArray png;
  QBuffer buffer(&png);
  img.save(&buffer, "PNG");
  return png;
}

// ---------------------------------------------------------------- pictures

TEST(Pictures, EveryNamedAssetIsBuiltIn) {
  for (const char* svg : {"assets/icon.svg", "assets/win.svg", "assets/mac.svg", "assets/linux.svg",
                          "assets/android.svg", "assets/chat.svg"})
    EXPECT_FALSE(renderSvg(svg, QSize(16, 16)).isNull()) << svg;
  EXPECT_FALSE(QPixmap(assetPath("assets/icon.png")).isNull());
  const QPixmap drive = iconHardDrive();
  EXPECT_EQ(drive.size(), QSize(200, 200));
}

TEST(Pictures, AColourFilterPaintsThePictureInOneColourAndKeepsItsShape) {
  EXPECT_FALSE(svgColor(std::nullopt));
  const auto filter = svgColor(QColor(Qt::red));
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->mode, QPainter::CompositionMode_SourceIn);

  const QImage plain = renderSvg("assets/win.svg", QSize(24, 24)).toImage();
  const QImage red = renderSvg("assets/win.svg", QSize(24, 24), filter).toImage();
  // A pane of the logo, and the gap between the panes.
  EXPECT_EQ(QColor(plain.pixel(6, 6)), QColor(Qt::white));
  EXPECT_EQ(QColor(red.pixel(6, 6)), QColor(Qt::red));
  EXPECT_EQ(qAlpha(red.pixel(12, 6)), qAlpha(plain.pixel(12, 6))) << "an edge keeps its coverage";
  EXPECT_EQ(qAlpha(red.pixel(1, 1)), 0) << "the margin stays clear";
}

TEST(Pictures, APictureViewPaintsInItsFilterColourAndFollowsANewOne) {
  SvgImage logo("assets/win.svg", QSize(24, 24), svgColor(QColor(Qt::red)));
  EXPECT_EQ(logo.size(), QSize(24, 24));
  EXPECT_EQ(QColor(render(&logo).pixel(6, 6)), QColor(Qt::red));
  logo.setFilter(svgColor(QColor(Qt::blue)));
  EXPECT_EQ(QColor(render(&logo).pixel(6, 6)), QColor(Qt::blue));
  logo.setFilter(svgColor(std::nullopt));
  EXPECT_EQ(QColor(render(&logo).pixel(6, 6)), QColor(Qt::white));
}

TEST(Pictures, TheApplicationIconIsTheRasterOneAndFallsBackToTheVectorOne) {
  std::unique_ptr<QWidget> icon(loadIcon(30));
  EXPECT_EQ(icon->size(), QSize(30, 30));
  EXPECT_EQ(icon->objectName(), "rasterImage");
  std::unique_ptr<QWidget> fallback(detail::rasterOrVector("assets/missing.png", "assets/icon.svg", 30));
  auto* svg = qobject_cast<SvgImage*>(fallback.get());
  ASSERT_NE(svg, nullptr);
  EXPECT_EQ(svg->path(), "assets/icon.svg");
  EXPECT_EQ(svg->size(), QSize(30, 30));
  EXPECT_TRUE(svg->isValid());
}

struct PlatformCase {
  const char* name;
  QString platform;
  QString asset;  // empty: an empty box
};

class PlatformLogo : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformLogo, IsThePlatformsPictureAtItsSize) {
  const auto& c = GetParam();
  std::unique_ptr<QWidget> logo(getPlatformImage(c.platform, 30));
  EXPECT_EQ(logo->size(), QSize(30, 30));
  auto* svg = qobject_cast<SvgImage*>(logo.get());
  if (c.asset.isEmpty()) {
    EXPECT_EQ(svg, nullptr);
    EXPECT_TRUE(logo->children().isEmpty());
  } else {
    ASSERT_NE(svg, nullptr);
    EXPECT_EQ(svg->path(), c.asset);
    EXPECT_TRUE(svg->isValid());
  }
  std::unique_ptr<QWidget> standard(getPlatformImage(c.platform));
  EXPECT_EQ(standard->size(), QSize(50, 50));
}

INSTANTIATE_TEST_SUITE_P(Platforms, PlatformLogo,
                         ::testing::Values(PlatformCase{"Mac", "Mac OS", "assets/mac.svg"},
                                           PlatformCase{"Linux", "Linux", "assets/linux.svg"},
                                           PlatformCase{"Android", "Android", "assets/android.svg"},
                                           PlatformCase{"Windows", "Windows", "assets/win.svg"},
                                           PlatformCase{"Unknown", "Plan 9", "assets/win.svg"},
                                           PlatformCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- avatars

// Answers every request with one scripted reply.
class ImageServer : public QTcpServer {
public:
  QByteArray status = "200 OK";
  QByteArray body;
  bool silent = false;  // takes the request and never answers
  int asked = 0;
  ImageServer() {
    listen(QHostAddress::LocalHost);
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
          if (!s->readAll().contains("\r\n\r\n")) return;
          ++asked;
          if (silent) return;
          s->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body);
          s->disconnectFromHost();
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QString url() const { return QString("http://127.0.0.1:%1/a.png").arg(serverPort()); }
};

QString dataAvatar(const QByteArray& bytes) { return "data:image/png;base64," + QString::fromLatin1(bytes.toBase64()); }

TEST(Avatar, TextsThatNameNoImageGiveTheFallbackAtOnce) {
  for (const QString& text : {QString(""), QString("   "), QString("data:image/png;base64"), QString("ftp://x/a.png"),
                              QString("data:image/png;base64,***"), QString("avatar.png")}) {
    auto* fallback = new QLabel("F");
    std::unique_ptr<QWidget> view(buildAvatarWidget(text, 32, std::nullopt, fallback));
    EXPECT_EQ(view.get(), fallback) << text.toStdString();
    EXPECT_EQ(buildAvatarWidget(text, 32), nullptr) << text.toStdString();
  }
}

TEST(Avatar, AnInlineImageIsDrawnRoundUnlessARadiusIsGiven) {
  std::unique_ptr<QWidget> round(buildAvatarWidget("  " + dataAvatar(pngOf(Qt::red)) + " ", 32));
  auto* view = qobject_cast<AvatarView*>(round.get());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->hasImage());
  EXPECT_EQ(view->size(), QSize(32, 32));
  const QImage img = render(view);
  EXPECT_EQ(QColor(img.pixel(16, 16)), QColor(Qt::red)) << "covers the box";
  EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0) << "clipped to a circle";

  std::unique_ptr<QWidget> square(buildAvatarWidget(dataAvatar(pngOf(Qt::red)), 32, 0.0));
  EXPECT_EQ(QColor(render(square.get()).pixel(0, 0)), QColor(Qt::red));
}

TEST(Avatar, InlineDataThatIsNoImageShowsTheFallbackOrNothing) {
  auto* fallback = new QLabel("F");
  std::unique_ptr<QWidget> empty(buildAvatarWidget("data:image/png;base64,", 32, std::nullopt, fallback));
  auto* view = qobject_cast<AvatarView*>(empty.get());
  ASSERT_NE(view, nullptr) << "nothing after the comma is data that cannot be decoded";
  EXPECT_TRUE(view->showsFallback());
  EXPECT_FALSE(fallback->isHidden());
  EXPECT_EQ(fallback->parentWidget(), view);

  std::unique_ptr<QWidget> bare(buildAvatarWidget(dataAvatar("not a picture"), 32));
  EXPECT_EQ(bare->size(), QSize(0, 0));
}

struct WebCase {
  const char* name;
  QByteArray status;
  QByteArray body;
  bool image;
};

class WebAvatar : public ::testing::TestWithParam<WebCase> {};

TEST_P(WebAvatar, IsLoadedFromItsAddress) {
  const auto& c = GetParam();
  ImageServer server;
  server.status = c.status;
  server.body = c.body;
  auto* fallback = new QLabel("F");
  std::unique_ptr<QWidget> w(buildAvatarWidget(server.url(), 40, std::nullopt, fallback));
  auto* view = qobject_cast<AvatarView*>(w.get());
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->hasImage());
  EXPECT_TRUE(fallback->isHidden()) << "nothing shows while the image loads";
  ASSERT_TRUE(pumpUntil([&] { return view->hasImage() || view->showsFallback(); }));
  EXPECT_EQ(view->hasImage(), c.image);
  EXPECT_EQ(fallback->isHidden(), c.image);
  if (c.image) {
    EXPECT_EQ(QColor(render(view).pixel(20, 20)), QColor(Qt::blue));
  }

  // Without a fallback a failure leaves an empty box of size zero.
  std::unique_ptr<QWidget> bare(buildAvatarWidget(server.url(), 40));
  auto* bareView = qobject_cast<AvatarView*>(bare.get());
  ASSERT_TRUE(pumpUntil([&] { return bareView->hasImage() || bareView->showsFallback(); }));
  EXPECT_EQ(bare->size(), c.image ? QSize(40, 40) : QSize(0, 0));
}

INSTANTIATE_TEST_SUITE_P(Replies, WebAvatar,
                         ::testing::Values(WebCase{"Image", "200 OK", pngOf(Qt::blue), true},
                                           WebCase{"NotFound", "404 Not Found", pngOf(Qt::blue), false},
                                           WebCase{"NotAnImage", "200 OK", "<html></html>", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Avatar, AnImagePastTheLimitOrTheDeadlineShowsTheFallback) {
  ImageServer server;
  server.body = pngOf(Qt::blue) + QByteArray(kAvatarMaxBytes, '\0');
  auto* fallback = new QLabel("F");
  std::unique_ptr<QWidget> big(buildAvatarWidget(server.url(), 40, std::nullopt, fallback));
  auto* view = qobject_cast<AvatarView*>(big.get());
  ASSERT_TRUE(pumpUntil([&] { return view->hasImage() || view->showsFallback(); }));
  EXPECT_TRUE(view->showsFallback());

  server.silent = true;
  ManualClock clock;
  std::unique_ptr<QWidget> slow(buildAvatarWidget(server.url(), 40, std::nullopt, new QLabel("F"), &clock));
  auto* slowView = qobject_cast<AvatarView*>(slow.get());
  ASSERT_TRUE(pumpUntil([&] { return server.asked == 2; }));
  EXPECT_FALSE(slowView->showsFallback());
  clock.advance(kAvatarTimeout);
  ASSERT_TRUE(pumpUntil([&] { return slowView->showsFallback(); }));
}

TEST(Avatar, APictureThatClaimsHugeSidesIsNotDecoded) {
  // A valid header that claims 100,000 pixels a side: a few bytes that would ask for 40 GB.
  QByteArray png = pngOf(Qt::red);
  const char huge[8] = {0, 1, char(0x86), char(0xA0), 0, 1, char(0x86), char(0xA0)};
  png.replace(16, 8, QByteArray(huge, 8));
  EXPECT_FALSE(avatarPixmap(png, 32));
  EXPECT_TRUE(avatarPixmap(pngOf(Qt::red), 32));
}

TEST(Avatar, AnAddressNobodyAnswersShowsTheFallback) {
  const int port = testing::freePort();
  auto* fallback = new QLabel("F");
  std::unique_ptr<QWidget> w(
      buildAvatarWidget(QString("https://127.0.0.1:%1/a.png").arg(port), 40, std::nullopt, fallback));
  auto* view = qobject_cast<AvatarView*>(w.get());
  ASSERT_TRUE(pumpUntil([&] { return view->showsFallback(); }));
  EXPECT_FALSE(fallback->isHidden());
}

// ---------------------------------------------------------------- radio rows

enum class Quality { best, balanced, low };

class RadioRows : public ::testing::Test {
protected:
  QWidget page;
  std::vector<Quality> heard;
  Quality group = Quality::balanced;
  std::map<Quality, RadioRow*> rows;

  void build(bool withHandler, bool dense = false) {
    auto* layout = new QVBoxLayout(&page);
    std::function<void(Quality)> onChanged;
    if (withHandler) onChanged = [this](Quality q) { heard.push_back(q); };
    for (auto [q, title] : {std::pair{Quality::best, "Best"}, {Quality::balanced, "Balanced"}, {Quality::low, "Low"}}) {
      auto* row = qobject_cast<RadioRow*>(getRadio<Quality>(title, q, group, onChanged, dense));
      layout->addWidget(row);
      rows[q] = row;
    }
    page.resize(300, 200);
    page.show();
  }
};

TEST_F(RadioRows, TheGroupValueIsSelectedAndChoosingAnotherRowReportsItsValue) {
  build(true);
  EXPECT_TRUE(rows[Quality::balanced]->isSelected());
  EXPECT_FALSE(rows[Quality::best]->isSelected());
  QTest::mouseClick(rows[Quality::low], Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mouseClick(rows[Quality::balanced], Qt::LeftButton);
  EXPECT_EQ(heard, std::vector<Quality>{Quality::low}) << "the selected row reports nothing";
  EXPECT_FALSE(rows[Quality::low]->isSelected()) << "the caller decides what is selected";
  rows[Quality::best]->setFocus();
  QTest::keyClick(rows[Quality::best], Qt::Key_Space);
  EXPECT_EQ(heard.back(), Quality::best);
}

TEST_F(RadioRows, TheMarkSitsAtTheEndAndAClickOnItIsTheRowsClick) {
  build(true);
  RadioRow* row = rows[Quality::best];
  QRadioButton* mark = row->radio();
  EXPECT_GT(mark->geometry().left(), row->titleLabel()->geometry().right());
  EXPECT_GT(mark->geometry().right(), row->width() - 40);
  QTest::mouseClick(row, Qt::LeftButton, {}, mark->geometry().center());
  EXPECT_EQ(heard, std::vector<Quality>{Quality::best});
  EXPECT_FALSE(mark->isChecked()) << "the mark never flips by itself";
}

TEST_F(RadioRows, WithoutAHandlerTheRowsAreDisabled) {
  build(false);
  for (auto& [q, row] : rows) EXPECT_FALSE(row->isEnabled());
  QTest::mouseClick(rows[Quality::low], Qt::LeftButton);
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(rows[Quality::balanced]->isSelected());
}

TEST_F(RadioRows, DenseRowsAreLower) {
  std::unique_ptr<QWidget> normal(getRadio<int>("A", 1, 2, [](int) {}));
  std::unique_ptr<QWidget> dense(getRadio<int>(
      "A", 1, 2, [](int) {}, true));
  EXPECT_LT(dense->minimumHeight(), normal->minimumHeight());
}

// ---------------------------------------------------------------- future views

QWidget* labelOf(const int& v) { return new QLabel(QString::number(v)); }

QCoro::Task<int> awaitValue(CoreFuture<int> f) { co_return co_await f; }
QCoro::Task<std::optional<int>> awaitOptional(CoreFuture<std::optional<int>> f) { co_return co_await f; }

TEST(FutureBuilder, IsEmptyUntilTheValueArrivesThenShowsWhatIsBuiltFromIt) {
  WindowScope scope;
  SharedCompleter<int> value(scope);
  std::unique_ptr<QWidget> w(futureBuilder<int>(scope, awaitValue(value.future()), labelOf));
  auto* view = qobject_cast<FutureView*>(w.get());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->content(), nullptr);
  EXPECT_EQ(view->sizeHint(), QSize(0, 0));
  value.complete(42);
  ASSERT_TRUE(pumpUntil([&] { return view->isSettled(); }));
  auto* label = qobject_cast<QLabel*>(view->content());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "42");
  EXPECT_EQ(label->parentWidget(), view);
}

TEST(FutureBuilder, ACoreFutureIsAwaitedToo) {
  WindowScope scope;
  SharedCompleter<int> value(scope);
  value.complete(7);
  std::unique_ptr<QWidget> w(futureBuilder<int>(scope, value.future(), labelOf));
  auto* view = qobject_cast<FutureView*>(w.get());
  ASSERT_TRUE(pumpUntil([&] { return view->isSettled(); }));
  EXPECT_EQ(qobject_cast<QLabel*>(view->content())->text(), "7");
}

TEST(FutureBuilder, AFailureIsLoggedAndTheViewStaysEmpty) {
  testing::LogCapture log;
  WindowScope scope;
  SharedCompleter<int> value(scope);
  int built = 0;
  std::unique_ptr<QWidget> w(futureBuilder<int>(scope, awaitValue(value.future()), [&](const int& v) {
    ++built;
    return labelOf(v);
  }));
  auto* view = qobject_cast<FutureView*>(w.get());
  value.completeError(std::make_exception_ptr(std::runtime_error("languages unavailable")));
  ASSERT_TRUE(pumpUntil([&] { return view->isSettled(); }));
  EXPECT_EQ(view->content(), nullptr);
  EXPECT_EQ(built, 0);
  EXPECT_TRUE(log.mentions("languages unavailable"));
}

TEST(FutureBuilder, NoValueBuildsNothing) {
  WindowScope scope;
  SharedCompleter<std::optional<int>> value(scope);
  int built = 0;
  std::unique_ptr<QWidget> w(
      futureBuilder<std::optional<int>>(scope, awaitOptional(value.future()), [&](const std::optional<int>&) {
        ++built;
        return new QLabel;
      }));
  auto* view = qobject_cast<FutureView*>(w.get());
  value.complete(std::optional<int>());
  ASSERT_TRUE(pumpUntil([&] { return view->isSettled(); }));
  EXPECT_EQ(built, 0);
  EXPECT_EQ(view->content(), nullptr);
}

TEST(FutureBuilder, AViewDroppedBeforeTheValueBuildsNothing) {
  WindowScope scope;
  SharedCompleter<int> value(scope);
  int built = 0;
  delete futureBuilder<int>(scope, awaitValue(value.future()), [&](const int& v) {
    ++built;
    return labelOf(v);
  });
  value.complete(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(built, 0);
}

TEST(FutureBuilder, AClosingWindowEndsTheWaitAndBuildsNothing) {
  WindowScope scope;
  SharedCompleter<int> value(scope);
  int built = 0;
  std::unique_ptr<QWidget> w(futureBuilder<int>(scope, awaitValue(value.future()), [&](const int& v) {
    ++built;
    return labelOf(v);
  }));
  EXPECT_EQ(scope.guard()->liveFlows(), 1u);
  scope.close();
  EXPECT_EQ(scope.guard()->liveFlows(), 0u);
  value.complete(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(built, 0);
  EXPECT_EQ(qobject_cast<FutureView*>(w.get())->content(), nullptr);
}

// ---------------------------------------------------------------- unread badges

TEST(UnreadBadge, ShowsTheCountInARedCircleOnlyFromOne) {
  Observable<int> count{0};
  QWidget parent;
  auto* layout = new QHBoxLayout(&parent);
  UnreadBadge* badge = unreadMessageCountBuilder(&count);
  layout->addWidget(badge);
  parent.show();
  EXPECT_FALSE(badge->isVisible());
  EXPECT_EQ(badge->size(), QSize(16, 16));

  count.set(3);
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(badge->text(), "3");
  const QImage img = render(badge);
  EXPECT_EQ(QColor(img.pixel(8, 1)).red(), 0xF4) << "red at the circle's top";
  EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << "round";
  bool white = false;
  for (int x = 4; x < 12; ++x)
    for (int y = 4; y < 12; ++y) white |= qGray(img.pixel(x, y)) > 200;
  EXPECT_TRUE(white) << "the count in white";

  count.set(250);
  EXPECT_EQ(badge->text(), "250");
  count.set(-1);
  EXPECT_FALSE(badge->isVisible());
  count.set(1);
  EXPECT_TRUE(badge->isVisible());
}

TEST(UnreadBadge, WithoutACountItNeverShows) {
  QWidget parent;
  auto* layout = new QHBoxLayout(&parent);
  UnreadBadge* badge = unreadMessageCountBuilder(nullptr, 20, 12);
  layout->addWidget(badge);
  parent.show();
  EXPECT_FALSE(badge->isVisible());
  EXPECT_EQ(badge->size(), QSize(20, 20));
}

TEST(UnreadBadge, ACountThatArrivesBeforeTheBadgeIsPlacedShowsWithItsParent) {
  Observable<int> count{0};
  std::unique_ptr<UnreadBadge> loose(unreadMessageCountBuilder(&count));
  count.set(2);
  EXPECT_FALSE(loose->isVisible()) << "never a window of its own";
  QWidget parent;
  auto* layout = new QHBoxLayout(&parent);
  layout->addWidget(loose.release());
  parent.show();
  EXPECT_TRUE(parent.findChild<UnreadBadge*>()->isVisible());
}

TEST(UnreadBadge, OutlivesItsCount) {
  auto count = std::make_unique<Observable<int>>(2);
  QWidget parent;
  auto* layout = new QHBoxLayout(&parent);
  UnreadBadge* badge = unreadMessageCountBuilder(count.get());
  layout->addWidget(badge);
  parent.show();
  count.reset();
  EXPECT_TRUE(badge->isVisible());
  badge->update();
}

TEST(UnreadIcon, WearsASmallBadgeAtItsTopRightCorner) {
  Observable<int> count{5};
  std::unique_ptr<UnreadIcon> icon(unreadTopRightBuilder(&count));
  auto* chat = qobject_cast<SvgImage*>(icon->icon());
  ASSERT_NE(chat, nullptr) << "the chat icon by default";
  EXPECT_EQ(chat->path(), "assets/chat.svg");
  icon->resize(icon->sizeHint());
  icon->show();
  EXPECT_EQ(icon->size(), QSize(24, 24));
  EXPECT_EQ(icon->badge()->geometry(), QRect(12, 0, 12, 12));
  EXPECT_TRUE(icon->badge()->isVisible());
  count.set(0);
  EXPECT_FALSE(icon->badge()->isVisible());

  auto* own = new QWidget;
  own->setFixedSize(40, 30);
  std::unique_ptr<UnreadIcon> custom(unreadTopRightBuilder(&count, own));
  custom->resize(custom->sizeHint());
  custom->show();
  EXPECT_EQ(custom->icon(), own);
  EXPECT_EQ(custom->badge()->geometry(), QRect(28, 0, 12, 12));
}

// ---------------------------------------------------------------- the window's key

class GlobalKeys : public ::testing::Test {
protected:
  WindowScope scope{0};
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  void SetUp() override {
    new QVBoxLayout(window.get());
    scope.setRootWidget(window.get());
    window->resize(300, 200);
    window->show();
  }
  RefreshWrapper* buildRootView() {
    auto* root = new RefreshWrapper([] { return new QLabel("home"); }, "main");
    window->layout()->addWidget(root);
    return root;
  }
};

TEST_F(GlobalKeys, HaveNoOverlayBeforeTheRootViewIsBuilt) {
  GlobalKey& key = globalKey(scope);
  EXPECT_EQ(key.currentContext(), nullptr);
  EXPECT_EQ(key.overlay(), nullptr);
  RefreshWrapper* root = buildRootView();
  EXPECT_EQ(key.currentContext(), root);
  ASSERT_NE(key.overlay(), nullptr);
  EXPECT_EQ(key.overlay(), globalKey(scope).overlay()) << "one key per window";
  EXPECT_EQ(&globalKey(scope), &key);
}

TEST_F(GlobalKeys, AFillingEntryCoversTheWindowFollowsItsSizeAndStaysOnTop) {
  buildRootView();
  RootOverlay* overlay = globalKey(scope).overlay();
  auto* mask = new QWidget;
  auto* toast = new QLabel("saved");
  toast->setGeometry(10, 10, 60, 20);
  overlay->insert(mask, true);
  overlay->insert(toast);
  EXPECT_EQ(mask->geometry(), QRect(0, 0, 300, 200));
  EXPECT_TRUE(toast->isVisible());
  window->resize(500, 400);
  EXPECT_EQ(mask->geometry(), QRect(0, 0, 500, 400));
  EXPECT_EQ(window->childAt(250, 200), mask);

  // A view added afterwards stays below the entries.
  auto* later = new QLabel("later", window.get());
  later->setGeometry(0, 0, 500, 400);
  later->show();
  EXPECT_EQ(window->childAt(250, 200), mask);
  const auto stacked = window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  EXPECT_EQ(stacked.back(), toast) << "newest entry on top";

  delete mask;
  EXPECT_EQ(overlay->entries(), std::vector<QWidget*>{toast});
}

TEST_F(GlobalKeys, EachWindowHasItsOwn) {
  WindowScope other{1};
  QWidget otherWindow;
  new QVBoxLayout(&otherWindow);
  other.setRootWidget(&otherWindow);
  otherWindow.layout()->addWidget(new RefreshWrapper([] { return new QWidget; }, "1"));
  buildRootView();
  EXPECT_NE(&globalKey(scope), &globalKey(other));
  EXPECT_EQ(globalKey(other).overlay()->host(), &otherWindow);
  EXPECT_EQ(globalKey(scope).overlay()->host(), window.get());
}

}  // namespace
}  // namespace zr
