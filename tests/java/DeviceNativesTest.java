import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertThrows;

import com.plaxen.zorv.device.ZORVDeviceControlModule;
import org.junit.Test;

/** The device control module from Java: no module is made; a zero configuration is refused. */
public class DeviceNativesTest {
  @Test
  public void moduleIsNeverCreated() {
    // new0 only checks that a configuration handle is given; it reads nothing through it.
    assertEquals(0L, ZORVDeviceControlModule.new0(1L));
    ZORVDeviceControlModule.free0(0);
    NullPointerException e = assertThrows(NullPointerException.class, () -> ZORVDeviceControlModule.new0(0));
    assertEquals("ZORVDeviceControlConfig pointer is null", e.getMessage());
  }
}
