// SPDX-License-Identifier: GPL-3.0-or-later
#include "phone/store.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cerrno>
#include <cstdlib>

#include "platform/bt.h"
#include "platform/freedesktop/files/xdg_files.h"
#include "vault/base64.h"

namespace brackwell::phone {
namespace {

constexpr int kFileVersion = 1;

QString text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

std::optional<std::string> envText(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Never replaces a file moved aside earlier.
bool renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Moves the file to PATH.corrupt-N (the first N free); the new path, or the error.
std::optional<std::string> moveAside(const std::string& path, std::string& error) {
  for (int n = 1; n < 1000; ++n) {
    const std::string target = path + ".corrupt-" + std::to_string(n);
    if (renameNoReplace(path, target)) return target;
    if (errno != EEXIST) {
      error = freedesktop::errorText(errno);
      return std::nullopt;
    }
  }
  error = "too many files moved aside already";
  return std::nullopt;
}

}  // namespace

// --- one pairing as JSON -------------------------------------------------------------------

namespace {

QJsonObject pairingToJson(const peer::Pairing& pairing) {
  return QJsonObject{{"computer", text(pairing.randomUUID)},
                     {"envelope", text(base64Encode(pairing.envelope))},
                     {"name", text(pairing.hostName)},
                     {"model", text(pairing.model)},
                     {"version", text(pairing.version)},
                     {"picture", text(base64Encode(pairing.picture))}};
}

std::optional<peer::Pairing> pairingFromJson(const QJsonObject& object) {
  for (const char* key : {"computer", "envelope", "name", "model", "version", "picture"})
    if (!object.value(key).isString()) return std::nullopt;
  peer::Pairing pairing;
  pairing.randomUUID = object.value("computer").toString().toStdString();
  if (!bt::UUID::fromString(pairing.randomUUID)) return std::nullopt;
  auto envelope = base64Decode(object.value("envelope").toString().toStdString());
  auto picture = base64Decode(object.value("picture").toString().toStdString());
  if (!envelope || envelope->empty() || !picture) return std::nullopt;
  pairing.envelope = std::move(*envelope);
  pairing.picture = std::move(*picture);
  pairing.hostName = object.value("name").toString().toStdString();
  pairing.model = object.value("model").toString().toStdString();
  pairing.version = object.value("version").toString().toStdString();
  return pairing;
}

}  // namespace

std::string pairingToJsonText(const peer::Pairing& pairing) {
  return QJsonDocument(pairingToJson(pairing)).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<peer::Pairing> pairingFromJsonText(const std::string& json) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return pairingFromJson(document.object());
}

std::string dataFolder() {
  std::string base;
  if (auto xdg = envText("XDG_DATA_HOME"); xdg && xdg->front() == '/') {
    base = *xdg;
  } else {
    base = envText("HOME").value_or("/") + "/.local/share";
  }
  return base + "/brackwell-phone";
}

std::string newRandomUUID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// --- the file store ------------------------------------------------------------------------

namespace {

class FileStore final : public PairingStore {
 public:
  explicit FileStore(std::string folder) : folder_(std::move(folder)), path_(folder_ + "/pairings.json") {}

  std::string where() const override { return path_; }

  std::optional<std::string> load(std::vector<peer::Pairing>& pairings, std::vector<std::string>& notices) override {
    pairings.clear();
    const freedesktop::FileRead read = freedesktop::readWholeFile(path_);
    if (read.status == freedesktop::FileRead::Status::Missing) return std::nullopt;
    std::string reason;
    if (read.status == freedesktop::FileRead::Status::Failed) {
      reason = "it cannot be read (" + freedesktop::errorText(read.error) + ")";
    } else if (!parse(read.contents, pairings)) {
      pairings.clear();
      reason = "it is not a list of pairings this program wrote";
    }
    if (reason.empty()) return std::nullopt;
    std::string error;
    const auto target = moveAside(path_, error);
    if (!target) return path_ + ": " + reason + ", and it cannot be moved aside: " + error;
    notices.push_back(path_ + ": " + reason + "; moved aside to " + *target + ", starting with no computer paired");
    return std::nullopt;
  }

  std::optional<std::string> save(const peer::Pairing& pairing, std::vector<std::string>& notices) override {
    std::vector<peer::Pairing> pairings;
    if (auto error = load(pairings, notices)) return error;
    std::erase_if(pairings, [&](const peer::Pairing& p) { return p.randomUUID == pairing.randomUUID; });
    pairings.push_back(pairing);
    return write(pairings);
  }

  std::optional<std::string> remove(const std::string& randomUUID, std::vector<std::string>& notices) override {
    std::vector<peer::Pairing> pairings;
    if (auto error = load(pairings, notices)) return error;
    std::erase_if(pairings, [&](const peer::Pairing& p) { return p.randomUUID == randomUUID; });
    return write(pairings);
  }

  std::optional<std::string> checkWritable() override {
    if (auto error = freedesktop::makeFolders(folder_, 0700)) {
      return "cannot make " + folder_ + ": " + freedesktop::errorText(*error);
    }
    if (::access(folder_.c_str(), W_OK | X_OK) != 0) {
      return "cannot write in " + folder_ + ": " + freedesktop::errorText(errno);
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return path_ + " is not a file";
    return std::nullopt;
  }

 private:
  static bool parse(const std::string& contents, std::vector<peer::Pairing>& pairings) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(contents), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    const QJsonObject root = document.object();
    if (root.value("version").toInt(-1) != kFileVersion || !root.value("computers").isArray()) return false;
    for (const auto& entry : root.value("computers").toArray()) {
      if (!entry.isObject()) return false;
      auto pairing = pairingFromJson(entry.toObject());
      if (!pairing) return false;
      pairings.push_back(std::move(*pairing));
    }
    return true;
  }

  std::optional<std::string> write(const std::vector<peer::Pairing>& pairings) {
    if (auto error = checkWritable()) return error;
    QJsonArray computers;
    for (const auto& pairing : pairings) computers.append(pairingToJson(pairing));
    const QByteArray json =
        QJsonDocument(QJsonObject{{"version", kFileVersion}, {"computers", computers}}).toJson(QJsonDocument::Indented);
    if (auto error = freedesktop::replaceFileAtomically(path_, std::string_view(json.constData(), json.size()), 0600)) {
      return "cannot write " + path_ + ": " + freedesktop::errorText(*error);
    }
    return std::nullopt;
  }

  std::string folder_;
  std::string path_;
};

}  // namespace

std::unique_ptr<PairingStore> makeFileStore(std::string folder) { return std::make_unique<FileStore>(std::move(folder)); }

std::optional<std::string> deviceVendorUUID(const std::string& folder, std::vector<std::string>& notices,
                                            std::string& error) {
  const std::string path = folder + "/device.json";
  const freedesktop::FileRead read = freedesktop::readWholeFile(path);
  if (read.status == freedesktop::FileRead::Status::Read) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(read.contents));
    const std::string vendor = document.object().value("vendorUUID").toString().toStdString();
    if (bt::UUID::fromString(vendor)) return vendor;
  }
  if (read.status != freedesktop::FileRead::Status::Missing) {
    std::string moveError;
    const auto target = moveAside(path, moveError);
    if (!target) {
      error = path + " cannot be read, and it cannot be moved aside: " + moveError;
      return std::nullopt;
    }
    notices.push_back(path + " cannot be read; moved aside to " + *target +
                      ": this device gets a new vendor UUID, and computers see it as a new phone");
  }
  const std::string vendor = newRandomUUID();
  if (auto made = freedesktop::makeFolders(folder, 0700)) {
    error = "cannot make " + folder + ": " + freedesktop::errorText(*made);
    return std::nullopt;
  }
  const QByteArray json = QJsonDocument(QJsonObject{{"vendorUUID", text(vendor)}}).toJson(QJsonDocument::Indented);
  if (auto written = freedesktop::replaceFileAtomically(path, std::string_view(json.constData(), json.size()), 0600)) {
    error = "cannot write " + path + ": " + freedesktop::errorText(*written);
    return std::nullopt;
  }
  return vendor;
}

}  // namespace brackwell::phone
