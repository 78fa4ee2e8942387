// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/accounts/pam_identity.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/freedesktop/accounts/pam_check.h"
#include "platform/posix/unique_fd.h"
#include "platform/qt/image.h"
#include "platform/secret.h"

extern char** environ;

namespace brackwell::freedesktop {

std::string defaultPamHelperPath() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return "/usr/libexec/brackwell/brackwell-pam-check";
  const fs::path folder = program.parent_path();
  for (const fs::path& candidate :
       {folder / "brackwell-pam-check", folder / ".." / "libexec" / "brackwell" / "brackwell-pam-check"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
  }
  return (folder / ".." / "libexec" / "brackwell" / "brackwell-pam-check").lexically_normal().string();
}

namespace {

constexpr int kAccountsTimeoutMs = 3000;
constexpr const char* kAccountsPath = "/org/freedesktop/Accounts";
constexpr const char* kAccountsInterface = "org.freedesktop.Accounts";
constexpr const char* kUserInterface = "org.freedesktop.Accounts.User";
// No answer of the helper is longer than a word and a line break.
constexpr std::size_t kMaxAnswer = 64;

struct Account {
  std::string name;
  std::string home;
};

std::optional<Account> accountOf(unsigned uid) {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr) return std::nullopt;
  // Our own account's files are where the session's HOME says, as for every other
  // program of the session; another account's home comes from the user database.
  const char* sessionHome = std::getenv("HOME");
  if (static_cast<uid_t>(uid) == getuid() && sessionHome != nullptr && *sessionHome != '\0') {
    return Account{entry.pw_name, sessionHome};
  }
  return Account{entry.pw_name, entry.pw_dir != nullptr ? entry.pw_dir : ""};
}

// Starts the helper with the password on its standard input (a socket, so that writing
// to a helper that has already gone raises no SIGPIPE) and its answer on a pipe. The
// helper leads a process group of its own, so that whatever a module starts can be
// ended with it. Absent when it could not start.
std::optional<std::pair<pid_t, UniqueFd>> startHelper(const std::string& helper, const std::string& service,
                                                      std::string_view password) {
  int input[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return std::nullopt;
  UniqueFd ours(input[0]);
  UniqueFd theirs(input[1]);
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd answer(output[0]);
  UniqueFd answerTheirs(output[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, answerTheirs.get(), STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string program = helper;
  std::string serviceArgument = service;
  char* arguments[] = {program.data(), serviceArgument.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::nullopt;
  theirs.reset();
  answerTheirs.reset();

  // A password fits the socket's buffer many times over: this does not wait.
  std::size_t sent = 0;
  while (sent < password.size()) {
    const ssize_t n = ::send(ours.get(), password.data() + sent, password.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(ours.get(), SHUT_WR);
  return std::make_pair(pid, std::move(answer));
}

// Ends the helper's process group and collects the helper.
void endHelper(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// --- the account picture -------------------------------------------------------------

// AccountsService's picture file for the account; absent when the service does not
// answer or has none.
std::optional<std::string> accountsIconFile(const QDBusConnection& bus, const QString& service, unsigned uid) {
  QDBusMessage find = QDBusMessage::createMethodCall(service, kAccountsPath, kAccountsInterface, "FindUserById");
  find << static_cast<qint64>(uid);
  const QDBusMessage user = bus.call(find, QDBus::Block, kAccountsTimeoutMs);
  if (user.type() != QDBusMessage::ReplyMessage || user.arguments().isEmpty()) return std::nullopt;
  const QString path = user.arguments().constFirst().value<QDBusObjectPath>().path();
  if (path.isEmpty()) return std::nullopt;

  QDBusMessage get = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
  get << QString(kUserInterface) << QString("IconFile");
  const QDBusMessage icon = bus.call(get, QDBus::Block, kAccountsTimeoutMs);
  if (icon.type() != QDBusMessage::ReplyMessage || icon.arguments().isEmpty()) return std::nullopt;
  const QString file = icon.arguments().constFirst().value<QDBusVariant>().variant().toString();
  if (file.isEmpty()) return std::nullopt;
  return file.toStdString();
}

}  // namespace

// --- the checks under way ---------------------------------------------------------------

struct PamIdentityAuthority::Checks {
  using Digest = std::array<unsigned char, 32>;

  struct Check {
    unsigned uid = 0;
    Digest digest{};  // of the password checked
    pid_t pid = -1;
    UniqueFd answerPipe;
    std::unique_ptr<QSocketNotifier> readable;
    std::shared_ptr<Timer> deadline;
    std::string answer;
    std::function<void(PasswordCheck)> done;
  };

  // The last acceptance of a password: an account, a keyed digest of the password (under
  // a key this process draws at random and never shows), and when PAM accepted it.
  struct Acceptance {
    unsigned uid = 0;
    Digest digest{};
    double at = 0;
  };

  Checks(RunLoop& l, double reuseSeconds) : loop(l), acceptanceReuseSeconds(reuseSeconds) {
    digestKeyReady = RAND_bytes(digestKey.data(), static_cast<int>(digestKey.size())) == 1;
  }
  ~Checks() {
    for (auto& [id, check] : running) {
      if (check->deadline) check->deadline->invalidate();
      check->readable.reset();
      endHelper(check->pid);
    }
    forgetAcceptance();
    OPENSSL_cleanse(digestKey.data(), digestKey.size());
  }

  Digest digestOf(std::string_view password) const {
    Digest out{};
    unsigned int length = 0;
    if (!digestKeyReady ||
        HMAC(EVP_sha256(), digestKey.data(), static_cast<int>(digestKey.size()),
             reinterpret_cast<const unsigned char*>(password.data()), password.size(), out.data(), &length) == nullptr ||
        length != out.size()) {
      out.fill(0);
    }
    return out;
  }

  void forgetAcceptance() {
    if (lastAcceptance) OPENSSL_cleanse(lastAcceptance->digest.data(), lastAcceptance->digest.size());
    lastAcceptance.reset();
  }

  // A check of the account ended: an acceptance is kept; any other answer means the
  // password may have changed, and what was kept for the account goes.
  void remember(const Check& check, PasswordCheck result) {
    if (result == PasswordCheck::Accepted && digestKeyReady) {
      forgetAcceptance();
      lastAcceptance = Acceptance{check.uid, check.digest, loop.now()};
    } else if (lastAcceptance && lastAcceptance->uid == check.uid) {
      forgetAcceptance();
    }
  }

  bool takeAcceptance(unsigned uid, std::string_view password) {
    if (!lastAcceptance) return false;
    const double age = loop.now() - lastAcceptance->at;
    bool same = lastAcceptance->uid == uid && age >= 0 && age <= acceptanceReuseSeconds;
    if (same) {
      Digest digest = digestOf(password);
      same = CRYPTO_memcmp(digest.data(), lastAcceptance->digest.data(), digest.size()) == 0;
      OPENSSL_cleanse(digest.data(), digest.size());
    }
    forgetAcceptance();
    return same;
  }

  // Ends the check and tells its answer from the run loop.
  void finish(std::uint64_t id, PasswordCheck result) {
    const auto found = running.find(id);
    if (found == running.end()) return;
    std::unique_ptr<Check> check = std::move(found->second);
    running.erase(found);
    if (check->deadline) check->deadline->invalidate();
    // The notifier may be the one whose signal is running: it goes once that is over.
    check->readable->setEnabled(false);
    check->readable.release()->deleteLater();
    check->answerPipe.reset();
    endHelper(check->pid);
    remember(*check, result);
    OPENSSL_cleanse(check->digest.data(), check->digest.size());
    loop.scheduledTimer(0, [done = std::move(check->done), result] {
      if (done) done(result);
    });
    // The last check has ended: the hold taken when the first began is let go, from the
    // loop, once this call is over.
    if (running.empty() && self) {
      loop.scheduledTimer(0, [release = std::move(self)] {});
    }
  }

  // Reads what the helper wrote; its answer is complete when it closes the pipe.
  void read(std::uint64_t id) {
    const auto found = running.find(id);
    if (found == running.end()) return;
    Check& check = *found->second;
    char buffer[kMaxAnswer];
    const ssize_t got = ::read(check.answerPipe.get(), buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got > 0 && check.answer.size() + static_cast<std::size_t>(got) <= kMaxAnswer) {
      check.answer.append(buffer, static_cast<std::size_t>(got));
      return;
    }
    std::string_view word = check.answer;
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.remove_suffix(1);
    // An answer that is not one of the words (a helper that crashed, or said too much)
    // says nothing about the password.
    const PasswordCheck result =
        got == 0 ? pamCheckFromWord(word).value_or(PasswordCheck::Failed) : PasswordCheck::Failed;
    finish(id, result);
  }

  RunLoop& loop;
  const double acceptanceReuseSeconds;
  Digest digestKey{};
  bool digestKeyReady = false;
  std::optional<Acceptance> lastAcceptance;
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, std::unique_ptr<Check>> running;
  // While a check runs, the checks hold themselves: the identity (and the authority) that
  // started one may be gone before its answer comes.
  std::shared_ptr<Checks> self;
};

// --- one account ----------------------------------------------------------------------

namespace {

class PamUserIdentity final : public UserIdentity {
 public:
  PamUserIdentity(RunLoop& loop, std::shared_ptr<PamIdentityAuthority::Checks> checks, QDBusConnection bus,
                  std::string pamService, QString accountsService, std::string pamHelper, double timeLimit,
                  unsigned uid, Account account)
      : loop_(loop),
        checks_(std::move(checks)),
        bus_(std::move(bus)),
        pamService_(std::move(pamService)),
        accountsService_(std::move(accountsService)),
        pamHelper_(std::move(pamHelper)),
        timeLimit_(timeLimit),
        uid_(uid),
        account_(std::move(account)) {}

  void checkPassword(std::string_view password, std::function<void(PasswordCheck)> done) override {
    const std::shared_ptr<PamIdentityAuthority::Checks>& checks = checks_;
    // Only the account that runs the helper can be checked by it.
    std::optional<std::pair<pid_t, UniqueFd>> helper;
    if (checks && static_cast<uid_t>(uid_) == getuid()) helper = startHelper(pamHelper_, pamService_, password);
    if (!helper) {
      loop_.scheduledTimer(0, [done = std::move(done)] {
        if (done) done(PasswordCheck::Failed);
      });
      return;
    }
    const std::uint64_t id = ++checks->nextId;
    auto check = std::make_unique<PamIdentityAuthority::Checks::Check>();
    check->uid = uid_;
    check->digest = checks->digestOf(password);
    check->pid = helper->first;
    check->answerPipe = std::move(helper->second);
    check->done = std::move(done);
    std::weak_ptr<PamIdentityAuthority::Checks> weak = checks;
    check->readable = std::make_unique<QSocketNotifier>(check->answerPipe.get(), QSocketNotifier::Read);
    QObject::connect(check->readable.get(), &QSocketNotifier::activated, [weak, id] {
      if (auto c = weak.lock()) c->read(id);
    });
    // A module that waits for a finger, a key or a code typed elsewhere would keep the
    // check open for ever: it is the login asking for more than the password.
    check->deadline = loop_.scheduledTimer(timeLimit_, [weak, id] {
      if (auto c = weak.lock()) c->finish(id, PasswordCheck::AsksForMore);
    });
    checks->running.emplace(id, std::move(check));
    if (!checks->self) checks->self = checks;
  }

  // The first picture that loads: AccountsService's, then ~/.face.
  std::shared_ptr<const Image> image() const override {
    std::vector<std::string> candidates;
    if (auto icon = accountsIconFile(bus_, accountsService_, uid_)) candidates.push_back(std::move(*icon));
    if (!account_.home.empty()) candidates.push_back(account_.home + "/.face");
    for (const std::string& file : candidates) {
      if (auto picture = qtui::loadImageFile(file)) return picture;
    }
    return nullptr;
  }

 private:
  RunLoop& loop_;
  std::shared_ptr<PamIdentityAuthority::Checks> checks_;
  QDBusConnection bus_;
  std::string pamService_;
  QString accountsService_;
  std::string pamHelper_;
  double timeLimit_;
  unsigned uid_;
  Account account_;
};

}  // namespace

PamIdentityAuthority::PamIdentityAuthority(RunLoop& loop, QDBusConnection systemBus, std::string pamService,
                                           QString accountsService, std::string pamHelper,
                                           double checkTimeLimitSeconds, double acceptanceReuseSeconds)
    : loop_(loop),
      systemBus_(std::move(systemBus)),
      pamService_(std::move(pamService)),
      accountsService_(std::move(accountsService)),
      pamHelper_(std::move(pamHelper)),
      checkTimeLimitSeconds_(checkTimeLimitSeconds),
      checks_(std::make_shared<Checks>(loop, acceptanceReuseSeconds)) {}

PamIdentityAuthority::~PamIdentityAuthority() = default;

bool PamIdentityAuthority::takeRecentAcceptance(unsigned uid, std::string_view password) {
  return checks_->takeAcceptance(uid, password);
}

std::shared_ptr<UserIdentity> PamIdentityAuthority::userIdentityWithPosixUID(unsigned uid) {
  std::optional<Account> account = accountOf(uid);
  if (!account) return nullptr;
  return std::make_shared<PamUserIdentity>(loop_, checks_, systemBus_, pamService_, accountsService_, pamHelper_,
                                           checkTimeLimitSeconds_, uid, std::move(*account));
}

}  // namespace brackwell::freedesktop
