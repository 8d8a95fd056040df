# Tarnlow's modules (one folder under src/ each) and which others each may
# use: the build fails when a module links or includes one it may not
# (TarnlowBoundaries.cmake), and docs/layout.md draws this same table (a test
# compares them). A module may use what it lists and, through those, what
# they list, and so on down; nothing may use a module above it.
#
# "module: the modules it uses directly"
set(TARNLOW_MODULE_GRAPH
  "base:"
  "version:"
  "log: base"
  "hash: base"
  "settings: base log"
  "platform: settings log base"
  "ascmhl: hash base"
  "offload: ascmhl hash base"
  "engine: platform settings offload ascmhl hash log base version"
  "progress: engine offload settings"
  "update: platform hash base"
  "atlas: engine platform settings log base"
  "ui: atlas progress update engine platform settings log base version"
  "app: ui engine offload ascmhl platform settings log base")

# Each module's targets, where they are not just tarnlow_{module}.
set(TARNLOW_MODULE_TARGETS
  "update: tarnlow_update tarnlow_fetch"
  "ui: tarnlow_ui tarnlow_pdf"
  "app: tarnlow-console tarnlow")

# Where a module's headers are included from, where it is not "{module}/".
set(TARNLOW_MODULE_INCLUDES "version: tarnlow")

# The modules that may use Qt: the window and its program.
set(TARNLOW_MODULES_WITH_QT ui app)
