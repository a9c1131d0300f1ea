#pragma once
// The pairing of this machine with an account: the settings, the tokens while
// signed in, the device name and the notice shown after a refused sign-in.
// It owns the settings and the tokens at run time and persists every change
// before it returns. It holds no lock: callers keep it behind theirs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quorvelin/settings.hpp"
#include "quorvelin/tokens.hpp"

namespace quorvelin {

class OAuthError;
class DiscoverError;

// Wraps the error of another module and shows its message unchanged.
class PairingError {
 public:
  enum class Kind { Settings, Tokens, OAuth, Discover };

  PairingError(SettingsError error) : kind_(Kind::Settings), message_(error.message()) {}
  PairingError(TokenError error) : kind_(Kind::Tokens), message_(error.message()) {}
  // OAuth and discovery failures are wrapped by the sign-in flows.
  static PairingError oauth(std::string message) {
    return PairingError{Kind::OAuth, std::move(message)};
  }
  static PairingError discover(std::string message) {
    return PairingError{Kind::Discover, std::move(message)};
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

 private:
  PairingError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

template <typename T>
using PairingResult = std::expected<T, PairingError>;

// What the page's desktop state needs, copied under the pairing lock.
struct PairingSnapshot {
  std::string server_url;
  std::string device_name;
  std::string hotkey;
  std::string pause_hotkey;
  std::optional<std::string> notice;
  bool signed_in = false;
  bool capture_paused = false;
  bool private_mode = false;
  bool autostart = false;

  bool operator==(const PairingSnapshot&) const = default;
};

class Pairing {
 public:
  // The one notice text: shown while signed out after the server refused the sign-in.
  static constexpr std::string_view notice_text =
      "Quorvelin no longer accepts this sign-in. Sign in again.";

  static PairingResult<Pairing> load(std::filesystem::path settings_path, TokenStore& store,
                                     std::string device_name);

  PairingResult<void> complete_sign_in(TokenStore& store, OAuthTokens tokens);
  PairingResult<void> sign_out(TokenStore& store);
  PairingResult<void> reject_sign_in(TokenStore& store);
  // Signs out with the notice when `access_token` is the current one.
  PairingResult<bool> reject_access_token(TokenStore& store, std::string_view access_token);
  // Changes the server. Tokens belong to the server that issued them, so a
  // different server signs out (store cleared, no notice).
  PairingResult<void> set_server_url(TokenStore& store, std::string_view url);
  PairingResult<void> set_private_mode(bool on);
  PairingResult<void> set_capture_paused(bool on);
  [[nodiscard]] PairingSnapshot snapshot() const;

  [[nodiscard]] const std::filesystem::path& settings_path() const noexcept {
    return settings_path_;
  }
  [[nodiscard]] const Settings& settings() const noexcept { return settings_; }
  [[nodiscard]] const std::optional<OAuthTokens>& tokens() const noexcept { return tokens_; }
  [[nodiscard]] const std::string& device_name() const noexcept { return device_name_; }
  [[nodiscard]] const std::optional<std::string>& notice() const noexcept { return notice_; }

 private:
  Pairing(std::filesystem::path settings_path, Settings settings, std::optional<OAuthTokens> tokens,
          std::string device_name, std::optional<std::string> notice)
      : settings_path_(std::move(settings_path)),
        settings_(std::move(settings)),
        tokens_(std::move(tokens)),
        device_name_(std::move(device_name)),
        notice_(std::move(notice)) {}

  PairingResult<void> save_settings() const;

  std::filesystem::path settings_path_;
  Settings settings_;
  std::optional<OAuthTokens> tokens_;
  std::string device_name_;
  std::optional<std::string> notice_;
};

}  // namespace quorvelin
