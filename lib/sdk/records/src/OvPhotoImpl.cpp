/*
 * Shows an image to the program with its caption and rotation, deleting the image at the end only
 * if told that it owns it.
 */
#include "OvPhotoImpl.h"

#include "OvImg.h"

namespace OVIMPL {

OvPhotoImpl::OvPhotoImpl(::OvImg* image, bool ownsImage) : m_image(image), m_file(image), m_ownsImage(ownsImage) {}

OvPhotoImpl::~OvPhotoImpl()
{
    if (m_ownsImage)
        delete m_image;
}

const wchar_t* OvPhotoImpl::getCaption()
{
    const OvString& caption = m_image->getCaption();
    return caption.empty() ? nullptr : caption.c_str();
}

void OvPhotoImpl::setCaption(const wchar_t* caption) { m_image->setCaption(caption ? caption : L""); }

int OvPhotoImpl::getRotation() { return static_cast<int>(m_image->getRotation()); }

// The remainder keeps its sign in C++, hence the added 4: 5 gives 1, and -6 gives -2, then 2.
void OvPhotoImpl::setRotation(int quarterTurns)
{
    // A negative count turns the other way: -1 is three quarter turns.
    m_image->setRotation(static_cast<uint32_t>(((quarterTurns % 4) + 4) % 4));
}

} // namespace OVIMPL
