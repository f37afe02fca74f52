# Libraries the engine library links against.
find_package(Threads REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(GIF REQUIRED)
find_package(TIFF REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(pagefold_engine PUBLIC Threads::Threads
  PRIVATE PNG::PNG JPEG::JPEG GIF::GIF TIFF::TIFF nlohmann_json::nlohmann_json)
