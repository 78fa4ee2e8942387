#include "platform/freedesktop/pam_identity.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/qt/image.h"
#include "platform/secret.h"

namespace brackwell::freedesktop {
namespace {

constexpr int kAccountsTimeoutMs = 3000;
constexpr const char* kAccountsPath = "/org/freedesktop/Accounts";
constexpr const char* kAccountsInterface = "org.freedesktop.Accounts";
constexpr const char* kUserInterface = "org.freedesktop.Accounts.User";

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

// --- the PAM conversation ------------------------------------------------------------

// What one check hands the conversation and the fail-delay function (both get it as
// the conversation's application data).
struct Check {
  const SecretString* password = nullptr;
  unsigned delayMicroseconds = 0;
};

void wipeResponses(pam_response* responses, int count) {
  for (int i = 0; i < count; ++i) {
    if (responses[i].resp != nullptr) {
      secureWipe(responses[i].resp, std::strlen(responses[i].resp));
      std::free(responses[i].resp);
    }
  }
  std::free(responses);
}

// Answers the hidden-input prompt with the password; messages for the user are taken in
// silence. Any other question (a user name, a one-time code) cannot be answered here,
// so the conversation fails rather than guess.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  *responses = nullptr;
  if (count <= 0) return PAM_CONV_ERR;
  const auto* check = static_cast<const Check*>(data);
  auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        // PAM frees the answer itself, so it gets a copy of its own.
        answers[i].resp = strndup(check->password->data(), check->password->size());
        if (answers[i].resp == nullptr) {
          wipeResponses(answers, count);
          return PAM_BUF_ERR;
        }
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      default:
        wipeResponses(answers, count);
        return PAM_CONV_ERR;
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

// Called by PAM where it would sleep after a failure (and, with the delay it would not
// sleep, after a success): the delay of a failure is recorded, and waited for on the
// run loop.
void recordFailDelay(int status, unsigned microseconds, void* data) {
  static_cast<Check*>(data)->delayMicroseconds = status == PAM_SUCCESS ? 0 : microseconds;
}

// A PAM transaction, ended with the status of its last step.
class PamTransaction {
 public:
  PamTransaction(const std::string& service, const std::string& user, Check& check)
      : conversation_{&converse, &check} {
    status_ = pam_start(service.c_str(), user.c_str(), &conversation_, &handle_);
  }
  PamTransaction(const PamTransaction&) = delete;
  PamTransaction& operator=(const PamTransaction&) = delete;
  ~PamTransaction() {
    if (handle_ != nullptr) pam_end(handle_, status_);
  }

  // Authenticates and checks the account; true when both succeed.
  bool authenticate() {
    if (handle_ == nullptr || status_ != PAM_SUCCESS) return false;
    void (*delay)(int, unsigned, void*) = &recordFailDelay;
    status_ = pam_set_item(handle_, PAM_FAIL_DELAY, reinterpret_cast<const void*>(delay));
    if (status_ != PAM_SUCCESS) return false;  // without it PAM would sleep on this thread
    status_ = pam_authenticate(handle_, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (status_ != PAM_SUCCESS) return false;
    status_ = pam_acct_mgmt(handle_, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    return status_ == PAM_SUCCESS;
  }

 private:
  pam_conv conversation_;
  pam_handle_t* handle_ = nullptr;
  int status_ = PAM_SYSTEM_ERR;
};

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

// --- one account ----------------------------------------------------------------------

class PamUserIdentity final : public UserIdentity {
 public:
  PamUserIdentity(RunLoop& loop, QDBusConnection bus, std::string pamService, QString accountsService, unsigned uid,
                  Account account)
      : loop_(loop),
        bus_(std::move(bus)),
        pamService_(std::move(pamService)),
        accountsService_(std::move(accountsService)),
        uid_(uid),
        account_(std::move(account)) {}

  void authenticateWithPassword(std::string_view password, std::function<void(bool accepted)> done) override {
    const SecretString copy(password);
    Check check{&copy, 0};
    const bool accepted = PamTransaction(pamService_, account_.name, check).authenticate();
    const double delay = accepted ? 0.0 : static_cast<double>(check.delayMicroseconds) / 1e6;
    loop_.scheduledTimer(delay, [done = std::move(done), accepted] {
      if (done) done(accepted);
    });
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
  QDBusConnection bus_;
  std::string pamService_;
  QString accountsService_;
  unsigned uid_;
  Account account_;
};

}  // namespace

PamIdentityAuthority::PamIdentityAuthority(RunLoop& loop, QDBusConnection systemBus, std::string pamService,
                                           QString accountsService)
    : loop_(loop),
      systemBus_(std::move(systemBus)),
      pamService_(std::move(pamService)),
      accountsService_(std::move(accountsService)) {}

std::shared_ptr<UserIdentity> PamIdentityAuthority::userIdentityWithPosixUID(unsigned uid) {
  std::optional<Account> account = accountOf(uid);
  if (!account) return nullptr;
  return std::make_shared<PamUserIdentity>(loop_, systemBus_, pamService_, accountsService_, uid, std::move(*account));
}

}  // namespace brackwell::freedesktop
