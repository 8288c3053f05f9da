// TalvexBoardClass: the Tango class of the board devices, with their
// attributes, commands and properties.
#pragma once

#include <tango.h>

namespace talvex_tango {

class TalvexBoardClass : public Tango::DeviceClass {
public:
    static TalvexBoardClass *init(const char *class_name);
    static TalvexBoardClass *instance();

protected:
    explicit TalvexBoardClass(std::string &class_name);

private:
    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr *> &attributes) override;
    void device_factory(const Tango::DevVarStringArray *devices) override;
    void set_default_property();

    static TalvexBoardClass *instance_;
};

}  // namespace talvex_tango
