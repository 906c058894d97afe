// The standard management API stand-in as a program, for local runs:
//   zr-api-service [--port N] [--user name:password[:display name]]... [--group name]...
//                  [--device id:host name:os[:owner[:group]]]... [--oidc provider[:user]]...
//                  [--ab-peer user:id[:alias]]... [--ab-peers user:count] [--legacy-ab]
// Each request is printed with the status it is answered with.
#include "api_stand_in.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  zr::service::ApiStandIn api;
  quint16 port = 0;
  std::vector<std::string> oidc;
  const QStringList args = app.arguments().mid(1);
  for (qsizetype i = 0; i < args.size(); ++i) {
    // An option that takes a value also needs a following argument. Given last, it matches none of
    // these branches and ends in the usage text.
    if (args[i] == "--port" && i + 1 < args.size()) {
      port = static_cast<quint16>(args[++i].toUInt());
    } else if (args[i] == "--user" && i + 1 < args.size()) {
      const QStringList parts = args[++i].split(':');
      if (parts.size() < 2) {
        std::fprintf(stderr, "zr-api-service: --user needs name:password\n");
        return 2;
      }
      // Everything after the second colon is joined again, so in "ann:pw:Lab: north" the display
      // name is "Lab: north". A password therefore can't contain a colon. Without a third part the
      // account name is also the display name.
      api.addUser({parts[0].toStdString(), parts[1].toStdString(),
                   parts.size() > 2 ? parts.mid(2).join(':').toStdString() : parts[0].toStdString(), "", false});
    } else if (args[i] == "--group" && i + 1 < args.size()) {
      api.addDeviceGroup(args[++i].toStdString());
    } else if (args[i] == "--oidc" && i + 1 < args.size()) {
      // provider[:account]: opening the provider's address signs that account in (else the first).
      const QStringList parts = args[++i].split(':');
      // Providers are collected here and handed over in one call after the loop, so repeated
      // options add up.
      oidc.push_back("oidc/" + parts[0].toStdString());
      if (parts.size() > 1) api.setOidcUser(parts[0].toStdString(), parts[1].toStdString());
    } else if (args[i] == "--ab-peer" && i + 1 < args.size()) {
      const QStringList parts = args[++i].split(':');
      if (parts.size() < 2) {
        std::fprintf(stderr, "zr-api-service: --ab-peer needs user:id\n");
        return 2;
      }
      // The alias may contain colons, since the parts after the id are joined again.
      api.addAbPeer(api.personalAb(parts[0].toStdString()),
                    {{"id", parts[1].toStdString()},
                     {"alias", parts.size() > 2 ? parts.mid(2).join(':').toStdString() : std::string()},
                     {"tags", nlohmann::ordered_json::array()}});
    } else if (args[i] == "--ab-peers" && i + 1 < args.size()) {
      // user:count generated entries, to try a long book.
      const QStringList parts = args[++i].split(':');
      bool ok = false;
      // ok stays false unless there are exactly two parts and the second is a number, so one check
      // covers a missing count and a malformed one.
      const int count = parts.size() == 2 ? parts[1].toInt(&ok) : 0;
      if (!ok || count < 0 || count > 1'000'000) {
        std::fprintf(stderr, "zr-api-service: --ab-peers needs user:count (at most 1000000)\n");
        return 2;
      }
      const std::string guid = api.personalAb(parts[0].toStdString());
      static const char* const platforms[] = {"Windows", "Linux", "Mac OS", "Android"};
      for (int n = 0; n < count; ++n) {
        // Entry n = 5 gets id "800000005", host name "book-5" and platform 5 % 4 = 1, "Linux".
        // Even at the limit of 1000000 entries, the ids keep nine digits and stay unique.
        const std::string id = std::to_string(800'000'000 + n);
        api.addAbPeer(guid, {{"id", id},
                             {"alias", ""},
                             {"hostname", "book-" + std::to_string(n)},
                             {"username", "user"},
                             {"platform", platforms[n % 4]},
                             {"tags", nlohmann::ordered_json::array()}});
      }
    } else if (args[i] == "--legacy-ab") {
      api.setLegacyAbServer(true);
    } else if (args[i] == "--device" && i + 1 < args.size()) {
      const QStringList parts = args[++i].split(':');
      // Trailing parts may be left out: an index past the end gives an empty string instead of an
      // invalid access.
      auto part = [&](int n) { return parts.size() > n ? parts[n].toStdString() : std::string(); };
      api.addDevice({{"id", part(0)},
                     {"info", {{"username", ""}, {"os", part(2)}, {"device_name", part(1)}}},
                     {"user_name", part(3)},
                     {"device_group_name", part(4)},
                     {"note", ""},
                     {"status", 1}});
    } else {
      std::fprintf(stderr,
                   "usage: zr-api-service [--port N] [--user name:password[:display name]]... [--group name]...\n"
                   "       [--device id:host name:os[:owner[:group]]]... [--oidc provider[:user]]...\n"
                   "       [--ab-peer user:id[:alias]]... [--ab-peers user:count] [--legacy-ab]\n");
      return 2;
    }
  }
  api.setLoginOptions(oidc);
  // Set before the start, so the first request is printed too. The flush matters when output goes
  // to a pipe or a file, where stdout would otherwise hold lines back in its buffer.
  api.onAnswer = [](const zr::service::ApiStandIn::Seen& seen, int status) {
    std::printf("%s %s %d\n", seen.method.constData(), qPrintable(seen.path), status);
    std::fflush(stdout);
  };
  // start() returns 0 on failure, and the test fixture checks for the same value.
  if (!api.start(port)) {
    std::fprintf(stderr, "zr-api-service: cannot listen on port %u\n", port);
    return 1;
  }
  std::printf("listening on %s\n", qPrintable(api.baseUrl()));
  std::fflush(stdout);
  return app.exec();
}
