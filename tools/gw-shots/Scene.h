// Scenes of gw-shots. Each lives in its own file and registers itself with GW_SHOTS_SCENE; main()
// renders the one named on the command line.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace gw::shots {

// Builds the scene's top-level widget. It is shown offscreen before the grab; a scene that needs
// state set after showing (focus, hover) does it in `afterShow`.
struct SceneBuild {
    std::unique_ptr<QWidget> widget;
    std::function<void()> afterShow;
};

using SceneFunction = std::function<SceneBuild()>;

struct SceneInfo {
    std::string description;
    SceneFunction build;
    // The offscreen screen the scene is rendered on, in points.
    int screenWidth = 1440;
    int screenHeight = 900;
};

std::map<std::string, SceneInfo>& scenes();

struct SceneRegistrar {
    SceneRegistrar(const std::string& name, const std::string& description, SceneFunction build, int screenWidth = 1440,
                   int screenHeight = 900) {
        scenes()[name] = SceneInfo{description, std::move(build), screenWidth, screenHeight};
    }
};

}  // namespace gw::shots

#define GW_SHOTS_SCENE_CONCAT2(a, b) a##b
#define GW_SHOTS_SCENE_CONCAT(a, b) GW_SHOTS_SCENE_CONCAT2(a, b)
#define GW_SHOTS_SCENE(name, description, function) \
    static ::gw::shots::SceneRegistrar GW_SHOTS_SCENE_CONCAT(gwScene_, __COUNTER__)(name, description, function)
// A scene on a screen of its own size (width × height points) instead of the usual laptop's.
#define GW_SHOTS_SCENE_ON_SCREEN(name, description, function, width, height)                                         \
    static ::gw::shots::SceneRegistrar GW_SHOTS_SCENE_CONCAT(gwScene_, __COUNTER__)(name, description, function, width, \
                                                                                     height)
