import com.plaxen.zorv.cache.ZORVCacheConfig;
import com.plaxen.zorv.cache.ZORVCacheModule;

/**
 * The memory cache from Java: store a greeting, read it back.
 *
 * <pre>
 * javac -cp /opt/zorv/share/java/zorv.jar App.java
 * java -Djava.library.path=/opt/zorv/lib -cp /opt/zorv/share/java/zorv.jar:. App
 * </pre>
 */
public final class App {
  public static void main(String[] args) {
    try (var config = new ZORVCacheConfig();
        var cache = new ZORVCacheModule(config)) {
      cache.set("greeting", "hello");
      System.out.println(cache.get("greeting"));
    }
  }
}
