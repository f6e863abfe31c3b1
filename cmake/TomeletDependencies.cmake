# Third-party libraries found once for the whole tree. Folders link the
# imported targets they need; nothing here links anything.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)
