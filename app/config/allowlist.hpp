// Which commands of the shell and its plug-ins the page may call: the permission manifests
// and the table resolved from the app's one grant, compiled in.
#pragma once

#include <span>
#include <string_view>

#include "sill/acl.hpp"

namespace pagefold::app {

using CommandAllowlist = sill::RuntimeAuthority;

// The one window every grant is bound to.
inline constexpr std::string_view kMainWindowLabel = "main";
// The sidecar that scope 1 admits for the plug-in for running programs.
inline constexpr std::string_view kSidecarProgram = "binaries/quarve-cli";

// Builds the 12 manifests, the 96 allowed commands and scope 1.
CommandAllowlist build_command_allowlist();

// The permissions the grant names, as "manifest:identifier" or "manifest:default": what the
// allowed table is resolved from.
std::span<const std::string_view> granted_permissions();

}  // namespace pagefold::app
