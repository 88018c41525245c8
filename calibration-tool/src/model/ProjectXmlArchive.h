#pragma once

#include <boost/archive/xml_iarchive.hpp>

#include <istream>
#include <string>

namespace ovrin::archive
{
/** A number as the project text stores it: a decimal number ("-5.000000000e-01", "+2", ".5", with
    no blanks, no hexadecimal and within the type's range), or one of the texts the writer gives a
    value that is not finite: "nan", "NAN", "inf", "infinity" or "INFINITY", each with an optional
    "-". False for anything else. */
bool numberFromText(const std::string& text, float& value);
bool numberFromText(const std::string& text, double& value);

/**
    The reader of the project text: boost's XML reader that also

    - checks the name of every element it reads against the one the record expects, and refuses a
      mismatch naming both (the reader's own check is switched off: it reads past the expected
      name in this boost release);
    - reads floating-point values with numberFromText, so that values that are not finite come back
      as written.

    The first pass (ProjectTextScanner) has already checked that end tags close their start tags.
*/
class ProjectXmlIArchive : public boost::archive::xml_iarchive_impl<ProjectXmlIArchive>
{
public:
    explicit ProjectXmlIArchive(std::istream& is);
    ~ProjectXmlIArchive() override;

protected:
    friend class boost::archive::detail::interface_iarchive<ProjectXmlIArchive>;
    friend class boost::archive::basic_xml_iarchive<ProjectXmlIArchive>;
    friend class boost::archive::load_access;

    using boost::archive::xml_iarchive_impl<ProjectXmlIArchive>::load;
    void load(float& value);
    void load(double& value);

    void load_start(const char* name);

private:
    std::string readNumberText();

    /** The name of the element being read, for messages. */
    std::string element;
};
} // namespace ovrin::archive

BOOST_SERIALIZATION_REGISTER_ARCHIVE(ovrin::archive::ProjectXmlIArchive)
