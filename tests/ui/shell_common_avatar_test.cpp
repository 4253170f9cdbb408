// Avatars by web address against a real HTTP server on 127.0.0.1: one
// request per address, the fallback kept on error statuses, undecodable
// and oversized bodies.
#include <atomic>
#include <thread>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>
#include <httplib.h>

#include "common/widgets/common_widgets.h"

using namespace ui::common;

namespace {

QByteArray png(QColor colour) {
  QImage img(8, 8, QImage::Format_ARGB32);
  img.fill(colour);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

class ImageServer {
 public:
  ImageServer() {
    const std::string red = png(Qt::red).toStdString();
    _server.Get("/red.png", [this, red](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content(red, "image/png");
    });
    _server.Get("/missing.png", [this, red](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = 404;
      res.set_content(red, "image/png");  // an image body does not make a 404 an avatar
    });
    _server.Get("/junk.png", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content("not an image", "image/png");
    });
    _server.Get("/huge.png", [this, red](const httplib::Request&, httplib::Response& res) {
      ++hits;
      std::string body = red;
      body.resize(NetworkImageCache::kMaxBytes + 1024, '\0');
      res.set_content(body, "image/png");
    });
    _port = _server.bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _server.listen_after_bind(); });
    while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ImageServer() {
    _server.stop();
    _thread.join();
  }
  QString url(const char* path) const { return QString("http://127.0.0.1:%1%2").arg(_port).arg(path); }
  std::atomic<int> hits{0};

 private:
  httplib::Server _server;
  int _port = 0;
  std::thread _thread;
};

bool settled(const std::function<bool()>& until) { return QTest::qWaitFor(until, 10000); }

TEST(NetworkAvatar, LoadedOnceAndShownInEveryWidget) {
  ImageServer server;
  NetworkImageCache cache;
  const QString url = server.url("/red.png");
  auto* fallback = new QLabel("AB");
  std::unique_ptr<QWidget> first(buildAvatarWidget("  " + url + " ", 40, std::nullopt, fallback, cache));
  std::unique_ptr<QWidget> second(buildAvatarWidget(url, 20, 4, nullptr, cache));
  EXPECT_EQ(first->size(), QSize(40, 40));
  EXPECT_EQ(cache.requestsSent(), 1);  // the second waits for the first's answer
  auto* picture = first->findChild<QLabel*>("avatar");
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(settled([&] { return !picture->pixmap().isNull(); }));
  EXPECT_FALSE(fallback->isVisibleTo(first.get()));
  EXPECT_EQ(picture->pixmap().size(), QSize(40, 40));
  // Drawn as a circle: the corner stays clear, the centre is the image.
  const QImage shown = picture->pixmap().toImage();
  EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0);
  EXPECT_EQ(shown.pixelColor(20, 20), QColor(Qt::red));
  auto* small = second->findChild<QLabel*>("avatar");
  ASSERT_TRUE(settled([&] { return !small->pixmap().isNull(); }));
  EXPECT_EQ(small->pixmap().size(), QSize(20, 20));

  // Later widgets take it from memory.
  std::unique_ptr<QWidget> third(buildAvatarWidget(url, 10, std::nullopt, nullptr, cache));
  EXPECT_FALSE(third->findChild<QLabel*>("avatar")->pixmap().isNull());
  EXPECT_EQ(server.hits.load(), 1);
}

TEST(NetworkAvatar, FailuresKeepTheFallback) {
  ImageServer server;
  for (const char* path : {"/missing.png", "/junk.png", "/huge.png", "/nothing-here"}) {
    NetworkImageCache cache;
    bool done = false, loaded = true;
    cache.load(QUrl(server.url(path)), [&](const std::optional<QImage>& img) {
      done = true;
      loaded = img.has_value();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000)) << path;
    EXPECT_FALSE(loaded) << path;
    EXPECT_FALSE(cache.cached(QUrl(server.url(path)))) << path;

    auto* fallback = new QLabel("AB");
    std::unique_ptr<QWidget> w(buildAvatarWidget(server.url(path), 30, std::nullopt, fallback, cache));
    bool again = false;
    cache.load(QUrl(server.url(path)), [&](const std::optional<QImage>&) { again = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return again; }, 10000)) << path;
    EXPECT_TRUE(fallback->isVisibleTo(w.get())) << path;
    EXPECT_TRUE(w->findChild<QLabel*>("avatar")->pixmap().isNull()) << path;
  }
  // Without a fallback the box stays empty at its size.
  NetworkImageCache cache;
  std::unique_ptr<QWidget> w(buildAvatarWidget(server.url("/junk.png"), 30, std::nullopt, nullptr, cache));
  EXPECT_EQ(w->size(), QSize(30, 30));
  EXPECT_FALSE(w->findChild<QLabel*>("avatar")->isVisibleTo(w.get()));
}

TEST(NetworkAvatar, CacheGoesBeforeItsReplies) {
  ImageServer server;
  bool called = false;
  {
    NetworkImageCache cache;
    cache.load(QUrl(server.url("/red.png")), [&](const std::optional<QImage>&) { called = true; });
  }
  QTest::qWait(0);
  EXPECT_FALSE(called);
}

}  // namespace
