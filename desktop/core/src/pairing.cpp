#include "quorvelin/pairing.hpp"

#include <algorithm>

namespace quorvelin {
namespace {

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

}  // namespace

PairingResult<Pairing> Pairing::load(std::filesystem::path settings_path, TokenStore& store,
                                     std::string device_name) {
  auto settings = Settings::load(settings_path);
  if (!settings) return std::unexpected(PairingError{settings.error()});

  std::optional<OAuthTokens> tokens;
  std::optional<std::string> notice;
  auto stored = store.load();
  if (!stored) {
    // A token file that can no longer be opened (its key was replaced, the
    // file is damaged) must not keep the agent from starting: sign out with
    // the notice and remove the file so the next sign-in starts clean. A
    // keychain that cannot be reached at all still fails the start.
    if (stored.error().kind() != TokenError::Kind::InvalidJson) {
      return std::unexpected(PairingError{stored.error()});
    }
    (void)store.clear();
    notice = std::string{notice_text};
  } else if (*stored && (*stored)->client_id != settings->oauthClientId) {
    // Issued to another client: the server changed since the sign-in.
    (void)store.clear();
    notice = std::string{notice_text};
  } else {
    tokens = std::move(*stored);
  }
  return Pairing{std::move(settings_path), std::move(*settings), std::move(tokens),
                 std::move(device_name), std::move(notice)};
}

PairingResult<void> Pairing::complete_sign_in(TokenStore& store, OAuthTokens tokens) {
  if (auto saved = store.save(tokens); !saved) return std::unexpected(PairingError{saved.error()});
  tokens_ = std::move(tokens);
  notice_.reset();
  return {};
}

PairingResult<void> Pairing::sign_out(TokenStore& store) {
  if (auto cleared = store.clear(); !cleared) return std::unexpected(PairingError{cleared.error()});
  tokens_.reset();
  notice_.reset();
  return {};
}

PairingResult<void> Pairing::reject_sign_in(TokenStore& store) {
  if (auto cleared = store.clear(); !cleared) return std::unexpected(PairingError{cleared.error()});
  tokens_.reset();
  notice_ = std::string{notice_text};
  return {};
}

PairingResult<bool> Pairing::reject_access_token(TokenStore& store, std::string_view access_token) {
  if (!tokens_ || tokens_->access_token != access_token) return false;
  if (auto rejected = reject_sign_in(store); !rejected) return std::unexpected(rejected.error());
  return true;
}

PairingResult<void> Pairing::set_server_url(TokenStore& store, std::string_view url) {
  auto changed = settings_.with_server_url(url);
  if (!changed) return std::unexpected(PairingError{changed.error()});
  const bool other_server = !same_ascii_case_insensitive(changed->serverUrl, settings_.serverUrl);
  settings_ = std::move(*changed);
  auto saved = save_settings();

  if (other_server && tokens_) {
    // Never send one server's bearer token to another: the in-memory tokens
    // go whatever happens to the store.
    auto cleared = store.clear();
    tokens_.reset();
    notice_.reset();
    if (saved && !cleared) return std::unexpected(PairingError{cleared.error()});
  }
  return saved;
}

PairingResult<void> Pairing::set_private_mode(bool on) {
  settings_.privateMode = on;
  return save_settings();
}

PairingResult<void> Pairing::set_capture_paused(bool on) {
  settings_.capturePaused = on;
  return save_settings();
}

PairingSnapshot Pairing::snapshot() const {
  return PairingSnapshot{settings_.serverUrl,
                         device_name_,
                         settings_.hotkey,
                         settings_.pauseHotkey,
                         notice_,
                         tokens_.has_value(),
                         settings_.capturePaused,
                         settings_.privateMode,
                         settings_.autostart};
}

PairingResult<void> Pairing::save_settings() const {
  if (auto saved = settings_.save(settings_path_); !saved) {
    return std::unexpected(PairingError{saved.error()});
  }
  return {};
}

}  // namespace quorvelin
