# Writes the page-side bridge script as a C++ string constant.
file(READ ${ENTREE} contenu)
file(WRITE ${SORTIE} "#pragma once\n// Generated from src/bridge.js: do not edit.\nnamespace plateforme::coquille {\ninline constexpr const char* BRIDGE_JS = R\"js(${contenu})js\";\n}\n")
