// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/files/user_defaults.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>

#include <cerrno>

#include "platform/freedesktop/log/logging.h"
#include "platform/freedesktop/files/xdg_files.h"
#include "platform/qt/dbus_util.h"

namespace brackwell::freedesktop {

namespace {

// A one-member object under one of these keys is a tagged value, not a dictionary:
// {"base64": TEXT} is data, {"dictionary": {...}} a dictionary written in a wrapper
// because its only key is itself one of the tags.
constexpr const char* kDataTag = "base64";
constexpr const char* kDictionaryTag = "dictionary";

bool isTag(const QString& key) { return key == QLatin1String(kDataTag) || key == QLatin1String(kDictionaryTag); }

using qtdbus::toQString;

// Passing the size keeps a NUL inside the text from ending the string early.
std::string utf8Of(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The JSON form of a value; absent when it cannot be written exactly (text that is not
// UTF-8 would come back changed).
std::optional<QJsonValue> toJson(const plist::Value& value);

// One member that cannot be written fails the whole dictionary, so a value is never stored with
// parts left out.
std::optional<QJsonObject> membersToJson(const plist::Dictionary& dictionary) {
  QJsonObject object;
  for (const auto& [key, member] : dictionary) {
    if (!isValidUtf8(key)) return std::nullopt;
    std::optional<QJsonValue> json = toJson(member);
    if (!json) return std::nullopt;
    object.insert(toQString(key), *json);
  }
  return object;
}

// Tries the types a value can hold one after another. What is left after string, integer, flag,
// data and array is taken to be a dictionary, which is why that last get is dereferenced without a
// test; a new type in plist::Value needs its own branch before it.
std::optional<QJsonValue> toJson(const plist::Value& value) {
  if (const std::string* text = value.get<std::string>()) {
    if (!isValidUtf8(*text)) return std::nullopt;
    return QJsonValue(toQString(*text));
  }
  // Stored as a 64-bit integer, not a double, which could not hold every value beyond 2^53
  // exactly.
  if (const std::int64_t* integer = value.get<std::int64_t>()) return QJsonValue(static_cast<qint64>(*integer));
  if (const bool* flag = value.get<bool>()) return QJsonValue(*flag);
  if (const Bytes* data = value.get<Bytes>()) {
    const QByteArray raw(reinterpret_cast<const char*>(data->data()), static_cast<qsizetype>(data->size()));
    return QJsonValue(QJsonObject{{QLatin1String(kDataTag), QString::fromLatin1(raw.toBase64())}});
  }
  if (const plist::Array* array = value.get<plist::Array>()) {
    QJsonArray json;
    for (const plist::Value& element : *array) {
      std::optional<QJsonValue> converted = toJson(element);
      if (!converted) return std::nullopt;
      json.append(*converted);
    }
    return QJsonValue(json);
  }
  const plist::Dictionary& dictionary = *value.get<plist::Dictionary>();
  std::optional<QJsonObject> object = membersToJson(dictionary);
  if (!object) return std::nullopt;
  // A dictionary whose only member is "base64" with the text "x" would read back as data, so it is
  // written as {"dictionary": {"base64": "x"}}. With a second member there is no ambiguity and no
  // wrapper.
  if (object->size() == 1 && isTag(object->begin().key())) {
    return QJsonValue(QJsonObject{{QLatin1String(kDictionaryTag), *object}});
  }
  return QJsonValue(*object);
}

// The value a JSON value holds; absent when it holds none that a property list has (a
// null, a fraction, a malformed tag), which makes the whole value unreadable.
std::optional<plist::Value> fromJson(const QJsonValue& json);

// Does not look for a tag on `object` itself, which is how fromJson reads the inside of a
// "dictionary" wrapper literally. The member values do go through fromJson, so tags further down
// still count.
std::optional<plist::Value> membersFromJson(const QJsonObject& object) {
  plist::Dictionary dictionary;
  for (auto member = object.begin(); member != object.end(); ++member) {
    std::optional<plist::Value> converted = fromJson(member.value());
    if (!converted) return std::nullopt;
    dictionary.emplace(utf8Of(member.key()), std::move(*converted));
  }
  return plist::Value(std::move(dictionary));
}

std::optional<plist::Value> fromJson(const QJsonValue& json) {
  switch (json.type()) {
    case QJsonValue::String:
      return plist::Value(utf8Of(json.toString()));
    case QJsonValue::Bool:
      return plist::Value(json.toBool());
    case QJsonValue::Double: {
      // Qt keeps a JSON number written without a fraction as a 64-bit integer, exactly.
      const QCborValue number = QCborValue::fromJsonValue(json);
      // 1.5 is refused here instead of being rounded.
      if (!number.isInteger()) return std::nullopt;
      return plist::Value(static_cast<std::int64_t>(number.toInteger()));
    }
    case QJsonValue::Array: {
      plist::Array array;
      for (const QJsonValue& element : json.toArray()) {
        std::optional<plist::Value> converted = fromJson(element);
        if (!converted) return std::nullopt;
        array.push_back(std::move(*converted));
      }
      return plist::Value(std::move(array));
    }
    case QJsonValue::Object: {
      const QJsonObject object = json.toObject();
      if (object.size() == 1 && object.begin().key() == QLatin1String(kDataTag)) {
        if (!object.begin().value().isString()) return std::nullopt;
        // With this option a stray character makes decoding fail; by default Qt would skip it and
        // return different bytes.
        const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
            object.begin().value().toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        return plist::Value(Bytes(decoded.decoded.begin(), decoded.decoded.end()));
      }
      if (object.size() == 1 && object.begin().key() == QLatin1String(kDictionaryTag)) {
        if (!object.begin().value().isObject()) return std::nullopt;
        return membersFromJson(object.begin().value().toObject());
      }
      return membersFromJson(object);
    }
    default:
      return std::nullopt;
  }
}

// A file without the version key is accepted as version one. A version written as text, such as
// "1", is not an integer and is refused.
bool isVersionOne(const QJsonValue& version) {
  if (version.isUndefined()) return true;
  const QCborValue number = QCborValue::fromJsonValue(version);
  return number.isInteger() && number.toInteger() == UserDefaults::kVersion;
}

// Never replaces an earlier corrupt file, even one made at the same moment. A file
// system without that kind of rename gets a look first, then a plain rename.
bool moveWithoutReplacing(const std::string& from, const std::string& to) {
  // When the target exists this fails with EEXIST, which moveAside reads from errno to try the
  // next number. The errno of any failure must therefore reach the caller unchanged.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL is the answer of a file system that does not support the flag; other errors are final.
  if (errno != EINVAL) return false;
  struct stat info {};
  // lstat does not follow links, so even a dangling symbolic link counts as a taken name. It
  // succeeded here, so errno has to be set by hand.
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string defaultsFilePath() { return configHome() + "/brackwell/defaults.json"; }

UserDefaults::UserDefaults(std::string path, brackwell::SystemLog* log) : path_(std::move(path)), log_(log) { load(); }

// document_ is filled only after every check has passed; on any other way out the defaults stay
// empty. A missing file is a normal first start and is not reported.
void UserDefaults::load() {
  const FileRead read = readWholeFile(path_);
  if (read.status == FileRead::Status::Missing) return;
  // Every way out below but the last is a file that is not used.
  unreadableAtLoad_ = true;
  if (read.status == FileRead::Status::Failed) {
    moveAside("it could not be read (" + errorText(read.error) + ")");
    return;
  }
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(read.contents.data(), static_cast<qsizetype>(read.contents.size())), &error);
  if (error.error != QJsonParseError::NoError) {
    moveAside("it is not valid JSON (" + utf8Of(error.errorString()) + " at byte " + std::to_string(error.offset) + ")");
    return;
  }
  if (!document.isObject()) {
    moveAside("it does not hold a JSON object");
    return;
  }
  const QJsonObject object = document.object();
  if (!isVersionOne(object.value(toQString(kVersionKey)))) {
    moveAside("it is of a format version this program does not read");
    return;
  }
  unreadableAtLoad_ = false;
  document_ = object;
}

// The flag records what happened at load and is not cleared by later writes. The path beside it
// can still appear later, when setObjectForKey manages to move the file aside.
std::optional<UnreadableDefaults> UserDefaults::unreadableAtLoad() const {
  if (!unreadableAtLoad_) return std::nullopt;
  return UnreadableDefaults{recoveredCorruptFile_};
}

// Tries the names ending in ".corrupt-1", ".corrupt-2" and so on until one is free.
// unreadableFileInPlace_ carries the outcome to setObjectForKey, which does not write while the
// old file is still there.
bool UserDefaults::moveAside(const std::string& reason) {
  const std::string problem = "The defaults file " + path_ + " is not used: " + reason + ".";
  for (unsigned n = 1; n <= 100000; ++n) {
    const std::string target = path_ + ".corrupt-" + std::to_string(n);
    if (moveWithoutReplacing(path_, target)) {
      recoveredCorruptFile_ = target;
      unreadableFileInPlace_ = false;
      report(problem + " It was moved to " + target + "; Brackwell starts with empty defaults.");
      return true;
    }
    if (errno == EEXIST) continue;
    // Saved at once, because building and reporting the message can change errno.
    const int error = errno;
    unreadableFileInPlace_ = true;
    report(problem + " It could not be moved aside (" + errorText(error) +
           "); it is left in place and no defaults are written until it can be.");
    return false;
  }
  unreadableFileInPlace_ = true;
  report(problem + " No free name was left to move it to; no defaults are written.");
  return false;
}

void UserDefaults::report(const std::string& line) const {
  // The user's system log keeps it; the category lets it be followed with the other
  // backends' diagnostics.
  qCWarning(lcSettings, "%s", line.c_str());
  // The log is optional; without one the line goes to the logging category alone.
  if (log_ != nullptr) log_->log(line);
}

std::optional<plist::Value> UserDefaults::objectForKey(std::string_view key) const {
  // The version key belongs to the file format, so it is hidden from readers here and refused by
  // setObjectForKey.
  if (key == kVersionKey) return std::nullopt;
  const auto found = document_.constFind(toQString(key));
  if (found == document_.constEnd()) return std::nullopt;
  // A stored value that cannot be converted looks to the caller just like a missing key.
  return fromJson(found.value());
}

bool UserDefaults::setObjectForKey(const plist::Value& value, std::string_view key) {
  if (key == kVersionKey || !isValidUtf8(key)) return false;
  // Converted before anything on disk is touched, so a refused value changes neither the file nor
  // document_.
  const std::optional<QJsonValue> json = toJson(value);
  if (!json) return false;
  // Each write tries the move again if it failed earlier. Going on without it would replace the
  // unreadable file and lose its contents.
  if (unreadableFileInPlace_ && !moveAside("it could not be read at start-up")) return false;

  // The change is made on a copy, and document_ takes it over only once the file has been
  // replaced. After a failed write, memory therefore still holds the values from before the call.
  QJsonObject next = document_;
  next.insert(toQString(key), *json);
  // Set on each write, so a file that was loaded without a version gains one.
  next.insert(toQString(kVersionKey), kVersion);
  const QByteArray text = QJsonDocument(next).toJson(QJsonDocument::Indented);

  const std::string folder = folderOf(path_);
  if (const std::optional<int> error = makeFolders(folder, S_IRWXU)) {
    report("The defaults folder " + folder + " could not be made (" + errorText(*error) + ").");
    return false;
  }
  // The file is readable and writable by its owner only, and the folder is requested with
  // owner-only access too.
  if (const std::optional<int> error = replaceFileAtomically(
          path_, std::string_view(text.constData(), static_cast<std::size_t>(text.size())), S_IRUSR | S_IWUSR)) {
    report("The defaults file " + path_ + " could not be written (" + errorText(*error) + ").");
    return false;
  }
  document_ = std::move(next);
  return true;
}

}  // namespace brackwell::freedesktop
