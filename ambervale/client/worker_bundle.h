// The worker copy: the program carries ambervale-worker in its install prefix
// (<prefix>/lib/ambervale/, or beside the program in a build tree) but starts the copy in
// $XDG_DATA_HOME/<directoryName>, chosen by the versions both print for -version, then by digest.
// Operations block the calling thread: each -version run may take up to 5 s. Notes go to standard
// output as lines beginning "zumbrel: ".
#pragma once

#include <compare>
#include <expected>
#include <optional>

#include <QString>
#include <QStringList>

namespace ambervale::client {

struct ZumbrelWorkerBundleError {
  enum class Kind { notInBundle, cannotCreateDirectory, copyFailed, copiedWorkerIsUnusable, noApplicationSupport };
  Kind kind;
  QString path;    // the worker name, the folder or the copy, by kind
  QString reason;  // the system's description of the underlying error
  // The text shown as the model's problem.
  QString description() const;
  bool operator==(const ZumbrelWorkerBundleError&) const = default;
};

struct ZumbrelWorkerBundle {
  QString bundledName;       // "ambervale-worker"
  QString directoryName;     // below the data folder, may hold a slash: "ambervale/bin"
  QStringList supersededNames;
  bool useBundleInDebugBuilds = true;  // kept for callers; nothing reads it
  // Where the program carries its worker; empty: found from the program's own folder.
  QString bundleDirectory;

  // The usable, current copy's path, copying the bundle's worker there when it is missing,
  // unusable or older. Removes workers left under superseded names.
  std::expected<QString, ZumbrelWorkerBundleError> prepare() const;
  // Copies the bundle's worker over the copy unconditionally; the copy's path.
  std::expected<QString, ZumbrelWorkerBundleError> restoreFromBundle() const;
  // The version the bundle's worker prints, or none.
  std::optional<QString> bundledVersion() const;

  // The trimmed text an executable prints for -version (clean environment, 5 s at most, the child
  // always reaped); none when it fails, hangs, exits non-zero or prints nothing.
  static std::optional<QString> version(const QString& executable);
  // Exists, readable, more than 1023 bytes and starts with the ELF magic.
  static bool isUsable(const QString& path);
  // Dotted versions compared piece by piece (missing pieces count 0).
  static std::strong_ordering compare(const QString& a, const QString& b);

 private:
  std::expected<QString, ZumbrelWorkerBundleError> bundledPath() const;
  std::expected<QString, ZumbrelWorkerBundleError> writablePath() const;
  void removeSuperseded(const QString& besides) const;
  bool shouldReplace(const QString& bundled, const QString& writable) const;
  static std::expected<void, ZumbrelWorkerBundleError> copy(const QString& from, const QString& to);
};

}  // namespace ambervale::client
